/*
 * Makes a peer's text fit for display by copying it byte by byte and escaping on the way. Both
 * public functions run through Escaped and differ just in the test for control bytes that they
 * hand to it.
 */
#include "base/PeerText.h"

#include <algorithm>

#include "text/UTF8.h"

namespace halvern {

namespace {

bool IsControl(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F;
}

// A code page byte whose character is a C1 control (U+0080 to U+009F).
bool IsCodePageControl(unsigned char byte) {
  return IsControl(byte) || (CodePageTable[byte] >= 0x80 && CodePageTable[byte] <= 0x9F);
}

void AppendEscaped(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

// `text` cut to `max_bytes`, with every byte that `is_control` names escaped.
std::string Escaped(std::string_view text, size_t max_bytes, bool (*is_control)(unsigned char)) {
  // The limit counts bytes of the input, before escaping, so the result can be longer: 300 bytes
  // of 0x01 become 1200 characters plus the marker.
  const std::string_view kept = text.substr(0, std::min(text.size(), max_bytes));
  std::string out;
  out.reserve(kept.size() + 32);
  for (const char c : kept) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the "below 0x20" test
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (is_control(byte)) {
      AppendEscaped(out, byte);
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  if (kept.size() < text.size()) {
    out += " [... " + std::to_string(text.size() - kept.size()) + " more bytes]";
  }
  return out;
}

}  // namespace

std::string PeerText(std::string_view text, size_t max_bytes) {
  return Escaped(text, max_bytes, IsControl);
}

std::string PeerCodePageText(std::string_view text, size_t max_bytes) {
  return Escaped(text, max_bytes, IsCodePageControl);
}

}  // namespace halvern
