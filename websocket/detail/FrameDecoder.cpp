#include "websocket/detail/FrameDecoder.h"

#include <algorithm>

#include "base/Format.h"
#include "websocket/WebSocketError.h"

namespace halvern::websocket::detail {

namespace {

// A payload is read into its message this many bytes at a time.
constexpr size_t kPayloadStep = 256 * 1024;

[[noreturn]] void ProtocolError(std::string_view what, std::initializer_list<FormatArg> args = {}) {
  throw EWebSocketProtocolError("WebSocket protocol error: " + Format(what, args));
}

std::string Hex(unsigned value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[(value >> 4) & 0xF] + kDigits[value & 0xF];
}

const char* NameOf(OpCode opcode) {
  static constexpr const char* kNames[] = {"continuation", "text", "binary",
                                           "close",        "ping", "pong"};
  return kNames[static_cast<size_t>(opcode)];
}

}  // namespace

FrameDecoder::Result FrameDecoder::Next(ByteSource& source) {
  for (;;) {
    const Header header = ReadHeader(source);
    if (IsControl(header.opcode)) {
      control_.resize(header.length);
      source.Read(control_.data(), control_.size());
      completed_ = &control_;
      switch (header.opcode) {
        case OpCode::Close:
          CheckClose();
          return Result::kClose;
        case OpCode::Ping:
          return Result::kPing;
        default:
          return Result::kPong;
      }
    }
    if (ReadFragment(source, header)) return Result::kMessage;
  }
}

// Section 5.5.1: an empty close frame, or a status (section 7.4) and a UTF-8
// reason. A single byte is neither.
void FrameDecoder::CheckClose() {
  close_status_ = kCloseNoStatus;
  if (control_.empty()) return;
  if (control_.size() == 1) ProtocolError("close frame of 1 byte, too short for a status code");
  const auto status = static_cast<uint16_t>(static_cast<uint8_t>(control_[0]) << 8 |
                                            static_cast<uint8_t>(control_[1]));
  if (!IsValidCloseStatus(status)) {
    ProtocolError("close frame with status %s, which section 7.4 does not allow",
                  {std::to_string(status)});
  }
  if (!IsValidUtf8(std::string_view(control_).substr(2))) {
    throw EWebSocketFailure("WebSocket invalid data: the close frame's reason is not UTF-8",
                            kCloseInvalidPayload);
  }
  close_status_ = status;
}

// Section 5.2. Every rule that the header alone can break is checked here,
// before any payload byte is read.
FrameDecoder::Header FrameDecoder::ReadHeader(ByteSource& source) {
  uint8_t bytes[2];
  source.Read(bytes, sizeof bytes);
  if ((bytes[0] & kReservedBits) != 0) {
    ProtocolError("reserved bits %s set, but no extension was agreed",
                  {Hex(bytes[0] & kReservedBits)});
  }
  const std::optional<OpCode> opcode = OpCodeOf(bytes[0] & kOpCodeBits);
  if (!opcode) ProtocolError("unknown opcode %s", {Hex(bytes[0] & kOpCodeBits)});
  if ((bytes[1] & kMaskBit) != 0) ProtocolError("masked frame from the server");
  const Header header{(bytes[0] & kFinBit) != 0, *opcode,
                      ReadLength(source, bytes[1] & kLengthBits)};
  if (IsControl(header.opcode)) {
    if (!header.fin) ProtocolError("fragmented %s frame", {NameOf(header.opcode)});
    if (header.length > kMaxControlPayload) {
      ProtocolError("%s frame of %s bytes, more than the 125 a control frame may carry",
                    {NameOf(header.opcode), std::to_string(header.length)});
    }
  }
  return header;
}

// The 7-bit length field, or the 2- or 8-byte extended length it announces,
// most significant byte first.
uint64_t FrameDecoder::ReadLength(ByteSource& source, uint8_t field) {
  if (field < kLength16) return field;
  uint8_t bytes[8];
  const size_t count = field == kLength16 ? 2 : 8;
  source.Read(bytes, count);
  uint64_t length = 0;
  for (size_t i = 0; i < count; ++i) length = (length << 8) | bytes[i];
  if (count == 8 && (bytes[0] & 0x80) != 0) {
    ProtocolError("64-bit payload length with its most significant bit set");
  }
  return length;
}

// Section 5.4: a message is its first frame and the continuations up to FIN.
bool FrameDecoder::ReadFragment(ByteSource& source, const Header& header) {
  BeginOrContinue(header);
  const size_t had = message_.size();
  if (header.length > kMaxReceivedPayload - had) {
    throw EWebSocketFailure(
        Format("Received message would hold %s payload bytes, more than the limit of %s",
               {std::to_string(had + header.length), std::to_string(kMaxReceivedPayload)}),
        kCloseMessageTooBig);
  }
  // The string grows by doubling, so a message in many fragments is moved
  // less than once in all; the payload itself goes straight to its place, a
  // step at a time: each step's room is zero-filled by the resize just before
  // the read overwrites it, while it is in cache, and the message's memory is
  // touched only as its bytes arrive.
  const size_t needed = had + header.length;
  if (needed > message_.capacity()) {
    message_.reserve(std::max(needed, 2 * message_.capacity()));
  }
  for (size_t at = had; at < needed;) {
    const size_t step = std::min(needed - at, kPayloadStep);
    message_.resize(at + step);
    source.Read(message_.data() + at, step);
    at += step;
  }
  if (message_type_ == OpCode::Text) {
    CheckText(std::string_view(message_).substr(had), header.fin);
  }
  if (!header.fin) return false;
  in_message_ = false;
  completed_ = &message_;
  return true;
}

void FrameDecoder::BeginOrContinue(const Header& header) {
  if (header.opcode == OpCode::Continuation) {
    if (!in_message_) ProtocolError("continuation frame without a message begun");
    return;
  }
  if (in_message_) {
    ProtocolError("new %s message inside an unfinished %s message",
                  {NameOf(header.opcode), NameOf(message_type_)});
  }
  in_message_ = true;
  message_type_ = header.opcode;
  message_.clear();
  text_check_.Reset();
}

// Section 8.1: a text message that is not UTF-8 fails the connection with
// 1007, as soon as the fragment that breaks it has arrived.
void FrameDecoder::CheckText(std::string_view fragment, bool last) {
  const bool valid = text_check_.Add(fragment);
  if (valid && (!last || text_check_.Complete())) return;
  const std::string where = valid ? "ends inside a character"
                                  : "breaks at byte " + std::to_string(text_check_.FailedAt());
  throw EWebSocketFailure("WebSocket invalid data: text message is not UTF-8 (it " + where + ")",
                          kCloseInvalidPayload);
}

}  // namespace halvern::websocket::detail
