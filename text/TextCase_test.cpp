#include "text/TextCase.h"

#include <gtest/gtest.h>

namespace halvern {
namespace {

TEST(TextCaseTest, SameTextFoldsWindows1252Letters) {
  EXPECT_TRUE(SameText("\xE7\xE3\xFF", "\xC7\xC3\x9F"));  // ç ã ÿ against Ç Ã Ÿ
  EXPECT_TRUE(SameText("\x9A\x9C\x9E", "\x8A\x8C\x8E"));  // š œ ž against Š Œ Ž
  EXPECT_FALSE(SameText("\xF7", "\xD7"));                 // ÷ and × are no letters
  EXPECT_FALSE(SameText("\xDF", "ss"));
}

// The lower-case form is an index key: texts are SameText exactly when their
// lower-case forms are equal, over every pair of bytes.
TEST(TextCaseTest, LowerCaseFormsAreEqualExactlyForSameTexts) {
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const std::string x(1, static_cast<char>(a));
      const std::string y(1, static_cast<char>(b));
      ASSERT_EQ(SameText(x, y), LowerCaseText(x) == LowerCaseText(y)) << a << " " << b;
    }
  }
}

}  // namespace
}  // namespace halvern
