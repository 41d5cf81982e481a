#pragma once

#include <string>
#include <string_view>

namespace halvern {

// Conversions between single-byte text and UTF-16 text with the system's
// single-byte code page, as the JSON unit and Variant texts use them.
//
// This platform has no system single-byte code page, so the program's own
// local code page stands in for it: Windows-1252 as held in CodePageTable,
// with "?" replacing every UTF-16 code unit that it lacks. This is the only
// place where that choice is made.
inline constexpr char kSystemReplacementChar = '?';

std::u16string AnsiToUnicode(std::string_view text);
std::string UnicodeToAnsi(std::u16string_view text);

}  // namespace halvern
