/*
 * Checks that a Variant's tag follows the type it was built from, that copies are independent, and
 * which text or error each kind of value gives. The tag tests also guard the order shared by
 * VariantType and the alternatives inside Variant, since Type() is a plain cast of the index.
 */
#include "base/Variant.h"

#include <gtest/gtest.h>

#include "base/Exception.h"

namespace halvern {
namespace {

TEST(VariantTest, TagFollowsTheConstructedAlternative) {
  EXPECT_EQ(Variant().Type(), VariantType::kEmpty);
  EXPECT_EQ(Variant::Null().Type(), VariantType::kNull);
  EXPECT_EQ(Variant(true).Type(), VariantType::kBoolean);
  EXPECT_EQ(Variant(uint8_t{1}).Type(), VariantType::kUInt8);
  EXPECT_EQ(Variant(int16_t{1}).Type(), VariantType::kInt16);
  // A bare literal is an int and picks the 32-bit constructor; the narrower and wider types need
  // their braces.
  EXPECT_EQ(Variant(42).Type(), VariantType::kInt32);
  EXPECT_EQ(Variant(int64_t{1}).Type(), VariantType::kInt64);
  EXPECT_EQ(Variant(1.5).Type(), VariantType::kDouble);
  EXPECT_EQ(Variant(Currency{15000}).Type(), VariantType::kCurrency);
  EXPECT_EQ(Variant("abc").Type(), VariantType::kAnsiString);
  EXPECT_EQ(Variant(u"abc").Type(), VariantType::kUnicodeString);
  Object object;
  EXPECT_EQ(Variant(&object).Type(), VariantType::kObject);
}

TEST(VariantTest, CopyingCopiesTheText) {
  Variant original(std::string("text"));
  Variant copy = original;
  // Replacing the original shows that the copy holds a string of its own.
  original = Variant(std::string("other"));
  EXPECT_EQ(copy.As<std::string>(), "text");
}

TEST(VariantTest, TextOfEachAlternative) {
  EXPECT_EQ(VarToAnsiString(Variant()), "");
  EXPECT_EQ(VarToAnsiString(Variant(42)), "42");
  EXPECT_EQ(VarToAnsiString(Variant(-7)), "-7");
  EXPECT_EQ(VarToAnsiString(Variant(2.5)), "2.5");
  EXPECT_EQ(VarToAnsiString(Variant(true)), "True");
  // The magnitude 15000 splits into 1 and 5000, and the decimals "5000" lose their trailing zeros.
  EXPECT_EQ(VarToAnsiString(Variant(Currency{-15000})), "-1.5");
  // The UTF-16 character U+00E7 is expected as the single byte E7 of the code page.
  EXPECT_EQ(VarToAnsiString(Variant(u"a\u00E7")), "a\xE7");
}

TEST(VariantTest, NullAndObjectHaveNoText) {
  EXPECT_THROW(VarToAnsiString(Variant::Null()), EVariantError);
  Object object;
  EXPECT_THROW(VarToAnsiString(Variant(&object)), EVariantError);
}

// The failure names the type that has no text, for VarToAnsiString and for
// readers that take text alone.
TEST(VariantTest, TheFailureToReadTextNamesTheType) {
  try {
    VarToAnsiString(Variant::Null());
    // Reached only when nothing was thrown; it records the failure and returns from the test.
    FAIL() << "Null has no text";
  } catch (const EVariantError& error) {
    EXPECT_EQ(error.Message(), "Could not convert variant of type (Null) into type (String)");
  }
  // The function returns the error instead of throwing it and does not look at whether the type
  // has a text form, so an Integer can be used to see the message.
  EXPECT_EQ(NotConvertibleToText(Variant(42)).Message(),
            "Could not convert variant of type (Integer) into type (String)");
}

}  // namespace
}  // namespace halvern
