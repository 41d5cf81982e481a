#include "platform/crypto/Crypto.h"

#include <string>

#include "base/Format.h"

namespace halvern::platform {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kNotInAlphabet = -1;

// The 6-bit value of a base64 character, or kNotInAlphabet.
int SextetOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return kNotInAlphabet;
}

[[noreturn]] void Malformed(std::string_view reason, size_t at) {
  throw EBase64Error(Format("Invalid base64 text: %s at position %d",
                            {reason, static_cast<int64_t>(at)}));
}

// Decodes one group of four characters (the last one may hold padding) and
// appends its bytes. `last` tells whether padding may appear.
void DecodeGroup(std::string_view text, size_t at, bool last, std::string& out) {
  int sextets[4];
  int padding = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = text[at + i];
    if (c == '=' && last && i >= 2) {
      ++padding;
      sextets[i] = 0;
      continue;
    }
    if (padding > 0) Malformed("character after padding", at + i);
    sextets[i] = SextetOf(c);
    if (sextets[i] == kNotInAlphabet) Malformed("character outside the alphabet", at + i);
  }
  const uint32_t bits = (sextets[0] << 18) | (sextets[1] << 12) | (sextets[2] << 6) | sextets[3];
  // Bits that padding leaves over must be zero, or two texts would give the same bytes.
  if ((padding == 1 && (bits & 0xFF) != 0) || (padding == 2 && (bits & 0xFFFF) != 0)) {
    Malformed("non-zero bits before padding", at);
  }
  out.push_back(static_cast<char>(bits >> 16));
  if (padding < 2) out.push_back(static_cast<char>((bits >> 8) & 0xFF));
  if (padding < 1) out.push_back(static_cast<char>(bits & 0xFF));
}

}  // namespace

std::string EncodeBase64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t bits = (static_cast<uint8_t>(bytes[i]) << 16) |
                          (static_cast<uint8_t>(bytes[i + 1]) << 8) | static_cast<uint8_t>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(bits >> shift) & 0x3F]);
  }
  const size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  uint32_t bits = static_cast<uint8_t>(bytes[i]) << 16;
  if (rest == 2) bits |= static_cast<uint8_t>(bytes[i + 1]) << 8;
  out.push_back(kAlphabet[(bits >> 18) & 0x3F]);
  out.push_back(kAlphabet[(bits >> 12) & 0x3F]);
  out.push_back(rest == 2 ? kAlphabet[(bits >> 6) & 0x3F] : '=');
  out.push_back('=');
  return out;
}

// Strict: only the standard alphabet, whole groups of four, "=" only as the
// padding of the last group, no line breaks or blanks.
std::string DecodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) {
    throw EBase64Error(Format("Invalid base64 text: length %d is not a multiple of 4",
                              {static_cast<int64_t>(text.size())}));
  }
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t at = 0; at < text.size(); at += 4) {
    DecodeGroup(text, at, at + 4 == text.size(), out);
  }
  return out;
}

}  // namespace halvern::platform
