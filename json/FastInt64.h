#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace halvern {

// Decimal text of whole numbers: a "-" for negative values, then the digits
// without leading zeros ("0" for zero). The whole range of each width is
// covered, the most negative value included.
std::string FormatInt32(int32_t value);
std::string FormatInt64(int64_t value);

// The longest text FormatInt64 produces: "-9223372036854775808".
inline constexpr size_t kMaxInt64Chars = 20;

// Writes the decimal text of `value` to `out`, which must have room for
// kMaxInt64Chars bytes, and returns the number of bytes written. The writer
// uses this to put numbers straight into its buffer.
size_t WriteInt64(int64_t value, char* out);

}  // namespace halvern
