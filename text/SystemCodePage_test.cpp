#include "text/SystemCodePage.h"

#include <gtest/gtest.h>

namespace halvern {
namespace {

TEST(SystemCodePageTest, ConvertsThroughWindows1252) {
  EXPECT_EQ(AnsiToUnicode("a\xE9\x80"), u"a\u00E9\u20AC");
  EXPECT_EQ(UnicodeToAnsi(u"a\u00E9\u20AC"), "a\xE9\x80");
}

TEST(SystemCodePageTest, ReplacesWhatTheCodePageLacksWithQuestionMark) {
  EXPECT_EQ(UnicodeToAnsi(u"x\u0416y\xD83D\xDE00"), "x?y??");
}

TEST(SystemCodePageTest, KeepsZeroUnits) {
  EXPECT_EQ(UnicodeToAnsi(std::u16string(u"a\0b", 3)), std::string("a\0b", 3));
  EXPECT_EQ(AnsiToUnicode(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

}  // namespace
}  // namespace halvern
