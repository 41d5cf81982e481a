#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::websocket::detail {

// The opcodes this client knows, in the order of their wire table
// (RFC 6455, section 5.2). Close, Ping and Pong are control frames (5.5).
enum class OpCode : uint8_t { Continuation, Text, Binary, Close, Ping, Pong };

inline constexpr std::array<uint8_t, 6> kOpCodeWireValues = {0x0, 0x1, 0x2, 0x8, 0x9, 0xA};

constexpr uint8_t WireValue(OpCode opcode) {
  return kOpCodeWireValues[static_cast<size_t>(opcode)];
}

// The opcode a wire value (0 to 15) stands for; nothing for the values
// section 5.2 reserves.
constexpr std::optional<OpCode> OpCodeOf(uint8_t wire) {
  for (size_t i = 0; i < kOpCodeWireValues.size(); ++i) {
    if (kOpCodeWireValues[i] == wire) return static_cast<OpCode>(i);
  }
  return std::nullopt;
}

constexpr bool IsControl(OpCode opcode) {
  return opcode >= OpCode::Close;
}

// The first two bytes of a frame header (section 5.2).
inline constexpr uint8_t kFinBit = 0x80;
inline constexpr uint8_t kReservedBits = 0x70;
inline constexpr uint8_t kOpCodeBits = 0x0F;
inline constexpr uint8_t kMaskBit = 0x80;
inline constexpr uint8_t kLengthBits = 0x7F;
// Length field values that announce a 16-bit or a 64-bit extended length.
inline constexpr uint8_t kLength16 = 126;
inline constexpr uint8_t kLength64 = 127;

// Longest payload of a control frame (section 5.5).
inline constexpr uint64_t kMaxControlPayload = 125;

// Close status codes this client sends (section 7.4.1).
inline constexpr uint16_t kCloseNormal = 1000;           // the application closes
inline constexpr uint16_t kCloseGoingAway = 1001;        // the program ends
inline constexpr uint16_t kCloseProtocolError = 1002;    // the framing rules were broken
inline constexpr uint16_t kCloseInvalidPayload = 1007;   // a text message that is not UTF-8
inline constexpr uint16_t kClosePolicyViolation = 1008;  // a message the application refuses
inline constexpr uint16_t kCloseMessageTooBig = 1009;    // over kMaxReceivedPayload
inline constexpr uint16_t kCloseInternalError = 1011;    // the client failed by itself
// The status a close frame without one stands for (section 7.1.5); never sent.
inline constexpr uint16_t kCloseNoStatus = 1005;

// Longest close reason: a control frame's payload less the status code.
inline constexpr size_t kMaxCloseReason = kMaxControlPayload - 2;

// Whether a close frame may carry `status` (section 7.4): 1000-1003, 1007-1011
// and the registered 1012-1014, then 3000-4999 (libraries, applications).
// 1004, 1005, 1006 and 1015 are reserved, and a status below 1000, from 1016
// to 2999 or from 5000 on is not assigned.
constexpr bool IsValidCloseStatus(uint16_t status) {
  if (status >= 3000 && status <= 4999) return true;
  if (status < 1000 || status > 1014) return false;
  return status != 1004 && status != 1005 && status != 1006;
}

using MaskingKey = std::array<uint8_t, 4>;

// A fresh masking key: four secure random bytes, each from 0 to 254.
MaskingKey NewMaskingKey();

// One complete client frame (RFC 6455, section 5.2): FIN set, reserved bits
// clear, MASK set, the shortest length form for `length`, `key`, then the
// payload masked with it (section 5.3). `payload` may be null when `length`
// is 0.
std::string EncodeFrame(const void* payload, uint32_t length, OpCode opcode, const MaskingKey& key);

// The same with a fresh random key: what every control frame goes out as.
std::string EncodeFrame(const void* payload, uint32_t length, OpCode opcode);

// The largest header of a client frame: two bytes, a 64-bit extended length
// and the masking key.
inline constexpr size_t kMaxClientHeader = 14;

// Writes the header of a client frame whose payload has `length` bytes (the
// shortest length form, `key`) to `out`, which has room for
// kMaxClientHeader bytes; returns the header's size. The payload follows it,
// masked with the same key: what a frame sent in pieces begins with.
size_t PutFrameHeader(uint8_t* out, uint64_t length, OpCode opcode, const MaskingKey& key);

// A close frame carrying `status` and `reason` (section 5.5.1), fresh key.
// The reason is sent when it is UTF-8 (section 5.5.1 requires it), cut at a
// character boundary to kMaxCloseReason bytes; otherwise the frame carries
// the status alone.
std::string EncodeCloseFrame(uint16_t status, std::string_view reason = {});

// XORs `size` bytes at `data` with `key`, key byte (offset + i) mod 4 for
// byte i: `offset` is where `data` stands in the payload, for a payload
// masked a piece at a time.
void ApplyMask(uint8_t* data, size_t size, const MaskingKey& key, uint64_t offset = 0);

}  // namespace halvern::websocket::detail
