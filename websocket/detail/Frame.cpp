#include "websocket/detail/Frame.h"

#include <cstring>

#include "platform/crypto/Crypto.h"
#include "text/UTF8Validator.h"

namespace halvern::websocket::detail {

namespace {

size_t HeaderSize(uint64_t length) {
  const size_t extended = length <= 125 ? 0 : (length <= 0xFFFF ? 2 : 8);
  return 2 + extended + 4;
}

// Writes the length field and the extended length (section 5.2); returns the
// position after them.
size_t PutLength(uint8_t* frame, size_t at, uint64_t length) {
  if (length <= 125) {
    frame[at++] = static_cast<uint8_t>(kMaskBit | length);
    return at;
  }
  const int bytes = length <= 0xFFFF ? 2 : 8;
  frame[at++] = kMaskBit | (bytes == 2 ? kLength16 : kLength64);
  for (int i = bytes - 1; i >= 0; --i) frame[at++] = static_cast<uint8_t>(length >> (8 * i));
  return at;
}

}  // namespace

MaskingKey NewMaskingKey() {
  MaskingKey key;
  for (uint8_t& byte : key) byte = platform::RandomByteBelow255();
  return key;
}

void ApplyMask(uint8_t* data, size_t size, const MaskingKey& key, uint64_t offset) {
  // Eight bytes at a time: the key repeats every four, so the key turned to
  // `offset` and doubled lines up with every 8-byte block of the piece.
  uint8_t doubled[8];
  for (int i = 0; i < 8; ++i) doubled[i] = key[(offset + i) % 4];
  uint64_t wide;
  std::memcpy(&wide, doubled, sizeof wide);
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t block;
    std::memcpy(&block, data + i, sizeof block);
    block ^= wide;
    std::memcpy(data + i, &block, sizeof block);
  }
  for (; i < size; ++i) data[i] ^= doubled[i % 8];
}

size_t PutFrameHeader(uint8_t* out, uint64_t length, OpCode opcode, const MaskingKey& key) {
  out[0] = kFinBit | WireValue(opcode);
  const size_t at = PutLength(out, 1, length);
  std::memcpy(out + at, key.data(), key.size());
  return at + key.size();
}

std::string EncodeFrame(const void* payload, uint32_t length, OpCode opcode,
                        const MaskingKey& key) {
  const size_t header = HeaderSize(length);
  std::string frame;
  frame.reserve(header + length);
  frame.resize(header);
  PutFrameHeader(reinterpret_cast<uint8_t*>(frame.data()), length, opcode, key);
  if (length > 0) {
    frame.append(static_cast<const char*>(payload), length);
    ApplyMask(reinterpret_cast<uint8_t*>(frame.data() + header), length, key);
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
