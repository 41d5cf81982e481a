#include "websocket/detail/Frame.h"

#include <cstring>

#include "platform/crypto/Crypto.h"
#include "text/UTF8Validator.h"

namespace halvern::websocket::detail {

namespace {

size_t HeaderSize(uint32_t length) {
  const size_t extended = length <= 125 ? 0 : (length <= 0xFFFF ? 2 : 8);
  return 2 + extended + 4;
}

// Writes the length field and the extended length (section 5.2); returns the
// position after them.
size_t PutLength(std::string& frame, size_t at, uint32_t length) {
  if (length <= 125) {
    frame[at++] = static_cast<char>(kMaskBit | length);
    return at;
  }
  const int bytes = length <= 0xFFFF ? 2 : 8;
  frame[at++] = static_cast<char>(kMaskBit | (bytes == 2 ? kLength16 : kLength64));
  for (int i = bytes - 1; i >= 0; --i) {
    frame[at++] = static_cast<char>(i < 4 ? (length >> (8 * i)) & 0xFF : 0);
  }
  return at;
}

}  // namespace

MaskingKey NewMaskingKey() {
  MaskingKey key;
  for (uint8_t& byte : key) byte = platform::RandomByteBelow255();
  return key;
}

void ApplyMask(uint8_t* data, size_t size, const MaskingKey& key) {
  // Eight bytes at a time: the key repeats every four, so a doubled key lines
  // up with any 8-byte block that starts at a multiple of four.
  uint8_t doubled[8];
  for (int i = 0; i < 8; ++i) doubled[i] = key[i % 4];
  uint64_t wide;
  std::memcpy(&wide, doubled, sizeof wide);
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t block;
    std::memcpy(&block, data + i, sizeof block);
    block ^= wide;
    std::memcpy(data + i, &block, sizeof block);
  }
  for (; i < size; ++i) data[i] ^= key[i % 4];
}

std::string EncodeFrame(const void* payload, uint32_t length, OpCode opcode,
                        const MaskingKey& key) {
  const size_t header = HeaderSize(length);
  std::string frame(header + length, '\0');
  frame[0] = static_cast<char>(kFinBit | WireValue(opcode));
  size_t at = PutLength(frame, 1, length);
  std::memcpy(frame.data() + at, key.data(), key.size());
  at += key.size();
  if (length > 0) {
    std::memcpy(frame.data() + at, payload, length);
    ApplyMask(reinterpret_cast<uint8_t*>(frame.data() + at), length, key);
  }
  return frame;
}

std::string EncodeFrame(const void* payload, uint32_t length, OpCode opcode) {
  return EncodeFrame(payload, length, opcode, NewMaskingKey());
}

namespace {

// `reason` when it is UTF-8, cut to at most kMaxCloseReason bytes without
// splitting a character; empty otherwise.
std::string_view SendableReason(std::string_view reason) {
  if (!IsValidUtf8(reason)) return {};
  if (reason.size() <= kMaxCloseReason) return reason;
  size_t cut = kMaxCloseReason;
  while (cut > 0 && (static_cast<uint8_t>(reason[cut]) & 0xC0) == 0x80) --cut;
  return reason.substr(0, cut);
}

}  // namespace

std::string EncodeCloseFrame(uint16_t status, std::string_view reason) {
  std::string payload;
  payload += static_cast<char>(status >> 8);
  payload += static_cast<char>(status & 0xFF);
  payload += SendableReason(reason);
  return EncodeFrame(payload.data(), static_cast<uint32_t>(payload.size()), OpCode::Close);
}

}  // namespace halvern::websocket::detail
