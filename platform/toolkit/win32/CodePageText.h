#pragma once

#include <string>
#include <string_view>

namespace halvern::platform {

// The program's single-byte text (the system code page, text/SystemCodePage)
// as the UTF-16 text that Windows' "W" functions take, and back. A character
// that the code page lacks comes back as its replacement character.
std::wstring ToWide(std::string_view text);
std::string FromWide(std::wstring_view text);

}  // namespace halvern::platform
