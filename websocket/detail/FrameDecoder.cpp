#include "websocket/detail/FrameDecoder.h"

#include "base/Format.h"
#include "websocket/WebSocketError.h"

namespace halvern::websocket::detail {

namespace {

constexpr uint8_t kTopBit = 0x80;

// The extended payload length: 2 or 8 bytes, most significant first.
uint64_t ReadExtendedLength(ByteSource& source, int bytes) {
  uint64_t length = 0;
  for (int i = 0; i < bytes; ++i) length = (length << 8) | source.ReadByte(bytes - i);
  return length;
}

}  // namespace

FrameDecoder::Result FrameDecoder::HeaderStep(ByteSource& source) {
  if (position_ == Position::kLengthByte) return LengthStep(source);
  const uint8_t byte = source.ReadByte();
  // A byte without FIN is not the start of a frame we take (section 5.4).
  if ((byte & kTopBit) == 0) return Result::kNone;
  opcode_ = byte & ~kTopBit;
  in_frame_ = true;
  position_ = Position::kLengthByte;
  return Result::kNone;
}

FrameDecoder::Result FrameDecoder::LengthStep(ByteSource& source) {
  const uint8_t field = source.ReadByte() & ~kTopBit;
  length_ = field;
  if (field == 126) length_ = ReadExtendedLength(source, 2);
  if (field == 127) length_ = ReadExtendedLength(source, 8);
  // The close frame's payload is never read, whatever it declares.
  if (opcode_ == kCloseOpCode) return Result::kCloseBegun;
  if (length_ == 0) {
    position_ = Position::kFirstByte;
    in_frame_ = false;
    return Result::kNone;
  }
  if (length_ > kMaxReceivedPayload) {
    throw ESimpleWebSocketError(
        Format("Received frame declares %s payload bytes, more than the limit of %s",
               {std::to_string(length_), std::to_string(kMaxReceivedPayload)}));
  }
  payload_.clear();
  payload_.reserve(length_);
  position_ = Position::kPayload;
  return Result::kNone;
}

FrameDecoder::Result FrameDecoder::Complete() {
  position_ = Position::kFirstByte;
  in_frame_ = false;
  completed_.swap(payload_);
  payload_.clear();
  return Result::kFrame;
}

}  // namespace halvern::websocket::detail
