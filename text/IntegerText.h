#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace halvern {

// `text` as a 32-bit integer: an optional sign, then decimal digits, or
// hexadecimal digits after a "$", "0x" or "0X" prefix (at most 32 bits, taken
// as the bit pattern, so "$FFFFFFFF" is -1). Nothing for anything else: an
// empty text, blanks, "true", "12a", a number out of range.
std::optional<int32_t> TextToInt32(std::string_view text);

}  // namespace halvern
