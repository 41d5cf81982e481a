#include "base/PeerText.h"

#include <algorithm>

namespace halvern {

namespace {

bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

void AppendEscaped(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

}  // namespace

std::string PeerText(std::string_view text, size_t max_bytes) {
  const std::string_view kept = text.substr(0, std::min(text.size(), max_bytes));
  std::string out;
  out.reserve(kept.size() + 32);
  for (const char c : kept) {
    const auto byte = static_cast<unsigned char>(c);
    if (IsControl(byte)) {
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

}  // namespace halvern
