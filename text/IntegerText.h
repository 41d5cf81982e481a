#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace halvern {

// Integers written as text. Each reader takes the whole text or nothing:
// blanks, a second sign, a letter after the digits or a number out of range
// give no value, never a part of one. The callers turn "no value" into their
// own message.

// The value of a hexadecimal digit in either case (0 to 15), or -1 for any
// other character.
int HexDigitValue(char c);

// `digits` as an unsigned number: one or more decimal digits (no sign,
// leading zeros allowed) whose value is at most `max`. Nothing otherwise.
std::optional<uint32_t> DecimalDigitsValue(std::string_view digits, uint32_t max);

// `digits` as the port of a server to connect to: one to five decimal digits
// (no sign, leading zeros allowed) whose value is 1 to 65535. Nothing
// otherwise.
std::optional<uint16_t> ServerPortNumber(std::string_view digits);

// `text` as a 32-bit integer written in decimal: an optional "+" or "-",
// then decimal digits. Nothing for anything else, a number outside
// -2147483648..2147483647 included.
std::optional<int32_t> DecimalToInt32(std::string_view text);

// `text` as a 32-bit integer, as ini-file values are read: an optional sign,
// then decimal digits, or hexadecimal digits after a "$", "0x" or "0X" prefix
// (at most 32 bits, taken as the bit pattern, so "$FFFFFFFF" is -1). Nothing
// for anything else: an empty text, blanks, "true", "12a", a number out of
// range.
std::optional<int32_t> TextToInt32(std::string_view text);

}  // namespace halvern
