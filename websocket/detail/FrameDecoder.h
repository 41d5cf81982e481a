#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "text/UTF8Validator.h"
#include "websocket/detail/ByteSource.h"
#include "websocket/detail/Frame.h"

namespace halvern::websocket::detail {

// Largest message the client takes: 64 MiB, counted over all its fragments.
// A frame that would take a message beyond it stops the reader with
// EWebSocketFailure (status 1009) before its payload is read or allocated.
inline constexpr uint64_t kMaxReceivedPayload = 64ull * 1024 * 1024;

// Turns the server's byte stream into whole messages and control frames
// (RFC 6455, section 5).
//
//   - A message sent in fragments (text or binary, continuation frames up to
//     the one with FIN) comes out once, whole. Each fragment's payload is read
//     straight into the message, so nothing is copied to put it together.
//   - Control frames (ping, pong, close) come out as they arrive, also between
//     the fragments of a message.
//   - A close frame ends decoding once its payload has been read and checked
//     (section 5.5.1): CloseStatus() says what it carried.
//   - Empty messages and empty control frames come out like any other.
//   - A text message must be UTF-8 (section 8.1; text/UTF8Validator.h). It is
//     checked fragment by fragment, a character cut between fragments carried
//     over, and refused with EWebSocketFailure (status 1007) at the first
//     fragment that makes it invalid, or at its last one when that leaves a
//     character cut off. Binary messages are not checked.
//
// Whatever breaks the framing rules raises EWebSocketProtocolError before the
// frame's payload is read: a reserved bit (no extension is ever agreed), an
// opcode that section 5.2 reserves, a masked frame (section 5.1: a server
// never masks), a control frame that is fragmented or longer than 125 bytes
// (5.5), a continuation without a message begun, a new message inside an
// unfinished one (5.4), a 64-bit length with its most significant bit set
// (5.2). A close frame is refused the same way, once its payload has been
// read, when it carries one byte only or a status that section 7.4 does not
// allow (IsValidCloseStatus); its reason must be UTF-8, or EWebSocketFailure
// (status 1007) is raised.
//
// One decoder serves one connection; it is used by the reader thread only.
class FrameDecoder {
 public:
  enum class Result {
    kMessage,     // a whole message: MessageType() and Payload()
    kPing,        // a ping: Payload()
    kPong,        // a pong: Payload()
    kClose,       // a valid close frame: CloseStatus(), Payload(); stop reading
  };

  // Reads frames from `source` until one of the results above. Raises what
  // `source` raises, and EWebSocketProtocolError or EWebSocketFailure as
  // described above.
  Result Next(ByteSource& source);

  // After kClose: the status the close frame carried, kCloseNoStatus when it
  // carried none.
  uint16_t CloseStatus() const { return close_status_; }

  // Text or Binary: the first frame's opcode of the message just completed.
  OpCode MessageType() const { return message_type_; }

  // The payload of the message or control frame that just came out; the
  // caller may move it away. Valid until the next call of Next.
  std::string& Payload() { return *completed_; }

  // Whether a message has begun and its last frame is still to come (also
  // while the payload of an unfragmented one is being read).
  bool InMessage() const { return in_message_; }

 private:
  struct Header {
    bool fin;
    OpCode opcode;
    uint64_t length;
  };

  Header ReadHeader(ByteSource& source);
  uint64_t ReadLength(ByteSource& source, uint8_t field);
  // Adds a data frame's payload to the message; true when it was the last.
  bool ReadFragment(ByteSource& source, const Header& header);
  void BeginOrContinue(const Header& header);
  void CheckText(std::string_view fragment, bool last);
  void CheckClose();

  bool in_message_ = false;
  Utf8Validator text_check_;
  uint16_t close_status_ = kCloseNoStatus;
  OpCode message_type_ = OpCode::Text;
  std::string message_;
  std::string control_;
  std::string* completed_ = &message_;
};

}  // namespace halvern::websocket::detail
