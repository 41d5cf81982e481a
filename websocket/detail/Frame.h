#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace halvern::websocket::detail {

// The opcodes this client knows, in the order of their wire table
// (RFC 6455, section 5.2).
enum class TOpCode : uint8_t { Continuation, Text, Binary, Close, Ping, Pong };

inline constexpr std::array<uint8_t, 6> kOpCodeWireValues = {0x0, 0x1, 0x2, 0x8, 0x9, 0xA};

constexpr uint8_t WireValue(TOpCode opcode) {
  return kOpCodeWireValues[static_cast<size_t>(opcode)];
}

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

// XORs `size` bytes at `data` with `key`, key byte i mod 4 for byte i.
void ApplyMask(uint8_t* data, size_t size, const TMaskingKey& key);

}  // namespace halvern::websocket::detail
