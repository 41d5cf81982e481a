#pragma once

#include <cstdint>
#include <string>

#include "websocket/detail/ByteSource.h"
#include "websocket/detail/Frame.h"

namespace halvern::websocket::detail {

// Largest message the client takes: 64 MiB, counted over all its fragments.
// A frame that would take a message beyond it stops the reader with
// ESimpleWebSocketError before its payload is read or allocated.
inline constexpr uint64_t kMaxReceivedPayload = 64ull * 1024 * 1024;

// Turns the server's byte stream into whole messages and control frames
// (RFC 6455, section 5).
//
//   - A message sent in fragments (text or binary, continuation frames up to
//     the one with FIN) comes out once, whole. Each fragment's payload is read
//     straight into the message, so nothing is copied to put it together.
//   - Control frames (ping, pong, close) come out as they arrive, also between
//     the fragments of a message.
//   - A close frame ends decoding at its header; its payload stays unread.
//   - Empty messages and empty control frames come out like any other.
//
// Whatever breaks the framing rules raises EWebSocketProtocolError before the
// frame's payload is read: a reserved bit (no extension is ever agreed), an
// opcode that section 5.2 reserves, a masked frame (section 5.1: a server
// never masks), a control frame that is fragmented or longer than 125 bytes
// (5.5), a continuation without a message begun, a new message inside an
// unfinished one (5.4).
//
// One decoder serves one connection; it is used by the reader thread only.
class FrameDecoder {
 public:
  enum class Result {
    kMessage,     // a whole message: MessageType() and Payload()
    kPing,        // a ping: Payload()
    kPong,        // a pong: Payload()
    kCloseBegun,  // a close frame began: stop reading
  };

  // Reads frames from `source` until one of the results above. Raises what
  // `source` raises, EWebSocketProtocolError as described above, and
  // ESimpleWebSocketError for a message over kMaxReceivedPayload.
  Result Next(ByteSource& source);

  // Text or Binary: the first frame's opcode of the message just completed.
  TOpCode MessageType() const { return message_type_; }

  // The payload of the message or control frame that just came out; the
  // caller may move it away. Valid until the next call of Next.
  std::string& Payload() { return *completed_; }

  // Whether a message has begun and its last frame is still to come (also
  // while the payload of an unfragmented one is being read).
  bool InMessage() const { return in_message_; }

 private:
  struct Header {
    bool fin;
    TOpCode opcode;
    uint64_t length;
  };

  Header ReadHeader(ByteSource& source);
  uint64_t ReadLength(ByteSource& source, uint8_t field);
  // Adds a data frame's payload to the message; true when it was the last.
  bool ReadFragment(ByteSource& source, const Header& header);
  void BeginOrContinue(const Header& header);

  bool in_message_ = false;
  TOpCode message_type_ = TOpCode::Text;
  std::string message_;
  std::string control_;
  std::string* completed_ = &message_;
};

}  // namespace halvern::websocket::detail
