/*
 * Checks what Format makes of numbers, cut texts, zero bytes, percent signs and missing arguments.
 */
#include "base/Format.h"

#include <gtest/gtest.h>

namespace halvern {
namespace {

TEST(FormatTest, FillsNumbersAndTexts) {
  EXPECT_EQ(Format("Index (%d) is outside the array (%d)", {5, 3}),
            "Index (5) is outside the array (3)");
  EXPECT_EQ(Format("Unable to write to %s", {"/tmp/x.ini"}), "Unable to write to /tmp/x.ini");
  // The lowest int64_t is written as a subtraction because 9223372036854775808 does not fit a
  // signed 64-bit literal.
  EXPECT_EQ(Format("%d", {int64_t{-9223372036854775807LL - 1}}), "-9223372036854775808");
}

TEST(FormatTest, PrecisionCutsTextToItsFirstBytes) {
  EXPECT_EQ(Format("at %d - %.20s", {3, "abcdefghijklmnopqrstuvwxyz"}),
            "at 3 - abcdefghijklmnopqrst");
  EXPECT_EQ(Format("%.20s", {"short"}), "short");
}

TEST(FormatTest, CopiesZeroBytesAndPercentSigns) {
  // Explicit lengths carry the zero byte through, 3 bytes in and 10 out; without them the strings
  // would end at it.
  EXPECT_EQ(Format("[%s] 100%%", {std::string("a\0b", 3)}), std::string("[a\0b] 100%", 10));
}

TEST(FormatTest, MissingArgumentLeavesPlaceholder) {
  EXPECT_EQ(Format("%d and %s", {1}), "1 and %s");
}

}  // namespace
}  // namespace halvern
