#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace halvern::websocket::detail {

// The opcodes this client knows, in the order of their wire table
// (RFC 6455, section 5.2). Close, Ping and Pong are control frames (5.5).
enum class TOpCode : uint8_t { Continuation, Text, Binary, Close, Ping, Pong };

inline constexpr std::array<uint8_t, 6> kOpCodeWireValues = {0x0, 0x1, 0x2, 0x8, 0x9, 0xA};

constexpr uint8_t WireValue(TOpCode opcode) {
  return kOpCodeWireValues[static_cast<size_t>(opcode)];
}

// The opcode a wire value (0 to 15) stands for; nothing for the values
// section 5.2 reserves.
constexpr std::optional<TOpCode> OpCodeOf(uint8_t wire) {
  for (size_t i = 0; i < kOpCodeWireValues.size(); ++i) {
    if (kOpCodeWireValues[i] == wire) return static_cast<TOpCode>(i);
  }
  return std::nullopt;
}

constexpr bool IsControl(TOpCode opcode) { return opcode >= TOpCode::Close; }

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
inline constexpr uint16_t kCloseProtocolError = 1002;
inline constexpr uint16_t kClosePolicyViolation = 1008;

using TMaskingKey = std::array<uint8_t, 4>;

// A fresh masking key: four secure random bytes, each from 0 to 254.
TMaskingKey NewMaskingKey();

// One complete client frame (RFC 6455, section 5.2): FIN set, reserved bits
// clear, MASK set, the shortest length form for `length`, `key`, then the
// payload masked with it (section 5.3). `payload` may be null when `length`
// is 0.
std::string EncodeFrame(const void* payload, uint32_t length, TOpCode opcode,
                        const TMaskingKey& key);

// The same with a fresh random key: what every sent frame uses.
std::string EncodeFrame(const void* payload, uint32_t length, TOpCode opcode);

// A close frame carrying `status` and no reason (section 5.5.1), fresh key.
std::string EncodeCloseFrame(uint16_t status);

// XORs `size` bytes at `data` with `key`, key byte i mod 4 for byte i.
void ApplyMask(uint8_t* data, size_t size, const TMaskingKey& key);

}  // namespace halvern::websocket::detail
