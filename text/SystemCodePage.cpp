#include "text/SystemCodePage.h"

#include "text/UTF8.h"

namespace halvern {

std::u16string AnsiToUnicode(std::string_view text) {
  std::u16string result(text.size(), u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    result[i] = static_cast<char16_t>(CodePageTable[static_cast<uint8_t>(text[i])]);
  }
  return result;
}

std::string UnicodeToAnsi(std::u16string_view text) {
  std::string result(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit < 0x80) {
      result[i] = static_cast<char>(unit);
      continue;
    }
    const int byte = CodePageByteOf(unit);
    result[i] = byte < 0 ? kSystemReplacementChar : static_cast<char>(byte);
  }
  return result;
}

}  // namespace halvern
