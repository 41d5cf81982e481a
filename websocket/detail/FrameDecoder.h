#pragma once

#include <cstdint>
#include <string>

#include "websocket/detail/ByteSource.h"

namespace halvern::websocket::detail {

// Largest payload a received frame may declare: 64 MiB. A frame declaring more
// stops the reader with ESimpleWebSocketError before anything is allocated.
inline constexpr uint64_t kMaxReceivedPayload = 64ull * 1024 * 1024;

// Wire values the decoder acts on (RFC 6455, section 5.2).
inline constexpr uint8_t kCloseOpCode = 0x8;
inline constexpr uint8_t kPingOpCode = 0x9;

// Turns the server's byte stream into frames, one byte per Step.
//
// What it understands is the unmasked, unfragmented base framing a server
// sends (section 5.2), read narrowly on purpose, since the bridge relies on
// exactly this reading:
//   - A first byte without FIN is passed over, and so is every byte after it
//     until one with its top bit set; that is how the non-final fragments of a
//     message are skipped and its final frame is taken on its own.
//   - The opcode is the first byte without FIN: reserved bits stay in it, so
//     such a frame is neither close nor ping and is delivered as data.
//   - The MASK bit is dropped and no masking key is read or applied.
//   - A close frame ends decoding at its length byte; its payload stays unread.
//   - A frame with an empty payload completes without being reported.
//
// One decoder serves one connection; it is used by the reader thread only.
class FrameDecoder {
 public:
  enum class Result {
    kNone,        // the byte was taken, no frame completed
    kFrame,       // a frame completed: OpCode() and Payload() describe it
    kCloseBegun,  // a close frame began: stop reading
  };

  // Reads the next byte from `source` (and, for the length byte, the extended
  // length right after it) and advances. Raises what `source` raises, and
  // ESimpleWebSocketError for a frame declaring more than kMaxReceivedPayload.
  Result Step(ByteSource& source) {
    if (position_ != Position::kPayload) return HeaderStep(source);
    payload_.push_back(static_cast<char>(source.ReadByte(length_ - payload_.size())));
    if (payload_.size() != length_) return Result::kNone;
    return Complete();
  }

  // The opcode (first byte without FIN) of the frame being read or just
  // completed.
  uint8_t OpCode() const { return opcode_; }

  // The payload of the frame that just completed; the caller may move it
  // away. Valid until the next Step.
  std::string& Payload() { return completed_; }

  bool InFrame() const { return in_frame_; }

 private:
  enum class Position { kFirstByte, kLengthByte, kPayload };

  Result HeaderStep(ByteSource& source);
  Result LengthStep(ByteSource& source);
  Result Complete();

  Position position_ = Position::kFirstByte;
  bool in_frame_ = false;
  uint8_t opcode_ = 0;
  uint64_t length_ = 0;
  std::string payload_;
  std::string completed_;
};

}  // namespace halvern::websocket::detail
