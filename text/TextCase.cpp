#include "text/TextCase.h"

#include <array>
#include <cstdint>

namespace halvern {

namespace {

// Lower-case form of each byte of Windows-1252.
const std::array<uint8_t, 256>& LowerCase() {
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> lower{};
    for (int b = 0; b < 256; ++b) lower[b] = static_cast<uint8_t>(b);
    for (int b = 'A'; b <= 'Z'; ++b) lower[b] = static_cast<uint8_t>(b + 0x20);
    for (int b = 0xC0; b <= 0xDE; ++b) {
      if (b != 0xD7) lower[b] = static_cast<uint8_t>(b + 0x20);  // not the multiplication sign
    }
    lower[0x8A] = 0x9A;  // Š š
    lower[0x8C] = 0x9C;  // Œ œ
    lower[0x8E] = 0x9E;  // Ž ž
    lower[0x9F] = 0xFF;  // Ÿ ÿ
    return lower;
  }();
  return table;
}

}  // namespace

std::string LowerCaseText(std::string_view text) {
  const auto& lower = LowerCase();
  std::string folded(text);
  for (char& c : folded) c = static_cast<char>(lower[static_cast<uint8_t>(c)]);
  return folded;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto& lower = LowerCase();
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower[static_cast<uint8_t>(a[i])] != lower[static_cast<uint8_t>(b[i])]) return false;
  }
  return true;
}

}  // namespace halvern
