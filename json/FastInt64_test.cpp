/*
 * Checks the integer formatters against std::to_string and against literal texts. Samples()
 * supplies one shared set of values, which the 64-bit test uses whole and the 32-bit test filters
 * by range.
 */
#include "json/FastInt64.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace halvern {
namespace {

std::vector<int64_t> Samples() {
  std::vector<int64_t> values = {0,
                                 std::numeric_limits<int32_t>::min(),
                                 std::numeric_limits<int32_t>::max(),
                                 int64_t{1} << 31,
                                 -(int64_t{1} << 31) - 1,
                                 std::numeric_limits<int64_t>::min(),
                                 std::numeric_limits<int64_t>::max(),
                                 1234567890123456789};
  // Every digit count, at its edges, with both signs.
  int64_t power = 1;
  for (int digits = 1; digits <= 19; ++digits) {
    for (int64_t v : {power - 1, power, power + 1, power * 9 + 7}) {
      values.push_back(v);
      values.push_back(-v);
    }
    // The last power is 10^18: another multiplication would overflow int64_t, while power * 9 + 7
    // = 9000000000000000007 still fits.
    if (digits < 19) power *= 10;
  }
  return values;
}

TEST(FastInt64Test, FormatInt64MatchesTheDecimalText) {
  for (int64_t value : Samples()) EXPECT_EQ(FormatInt64(value), std::to_string(value));
}

TEST(FastInt64Test, FormatInt32MatchesTheDecimalText) {
  for (int64_t value : Samples()) {
    // Casting a value outside the 32-bit range would change it, and the comparison with the text
    // of the uncast value would fail.
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
      continue;
    EXPECT_EQ(FormatInt32(static_cast<int32_t>(value)), std::to_string(value));
  }
  EXPECT_EQ(FormatInt32(std::numeric_limits<int32_t>::min()), "-2147483648");
  EXPECT_EQ(FormatInt32(0), "0");
}

TEST(FastInt64Test, WriteInt64FitsTheLongestText) {
  // The buffer has no spare byte for a terminator, so the string is built from the returned count.
  char out[kMaxInt64Chars];
  const size_t count = WriteInt64(std::numeric_limits<int64_t>::min(), out);
  EXPECT_EQ(std::string(out, count), "-9223372036854775808");
}

}  // namespace
}  // namespace halvern
