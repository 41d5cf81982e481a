#include "platform/toolkit/win32/CodePageText.h"

#include "text/SystemCodePage.h"

namespace halvern::platform {

// wchar_t is a UTF-16 code unit on Windows, so the two strings hold the same units.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring ToWide(std::string_view text) {
  const std::u16string utf16 = AnsiToUnicode(text);
  return std::wstring(utf16.begin(), utf16.end());
}

std::string FromWide(std::wstring_view text) {
  return UnicodeToAnsi(std::u16string(text.begin(), text.end()));
}

}  // namespace halvern::platform
