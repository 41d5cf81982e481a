/*
 * Checks the JSON parser from outside, through ParseJSON and UnescapeString. Malformed texts stand
 * in tables that feed one parameterized test; it turns each parse into a string by way of
 * ParseError and compares that with the full expected message. Accepted texts are checked either
 * by walking the tree or, through Reparsed, by comparing the text the writer makes of it. The
 * expected strings therefore pin exact wording and offsets, and a change to a message or to where
 * the cursor stands on failure shows up here.
 */
#include "json/JSONParser.h"

#include <gtest/gtest.h>

#include <string>

namespace halvern {
namespace {

// The message of whatever ParseJSON raised, or "" when it succeeded.
std::string ParseError(const std::string& text) {
  // The prefix names the exception class, so one string comparison checks both type and message.
  // An exception of another type is not caught here and fails the running test.
  try {
    ParseJSON(text);
  } catch (const TJSONError& error) {
    return "TJSONError: " + error.Message();
  } catch (const EConvertError& error) {
    return "EConvertError: " + error.Message();
  }
  return "";
}

std::string Reparsed(const std::string& text) {
  auto root = ParseJSON(text);
  // A null root gets a text of its own, so it can't be mistaken for an empty container, which
  // gives [] or {}.
  return root ? root->Text() : "<none>";
}

struct ErrorCase {
  // Becomes the last part of the test's name, so it must be unique within its table and hold only
  // letters, digits and underscores.
  const char* name;
  std::string text;
  // The whole expected result of ParseError, class prefix included.
  std::string error;
};

class ParseErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(ParseErrorTest, RaisesWithPosition) {
  EXPECT_EQ(ParseError(GetParam().text), GetParam().error) << GetParam().text;
}

// These are std::string rather than char pointers so that the tables can append positions and
// excerpts with +.
const std::string kUnexpected = "TJSONError: Unexpected character at position ";
const std::string kEmpty = "TJSONError: Empty element at position ";
const std::string kBracket = "TJSONError: Missing closing bracket for array";

// Positions are byte offsets from 0. A scalar at the root fails at offset 0 because the root must
// open with a bracket or brace. The excerpt starts at the offending byte and stops after 20 bytes
// or at the end of the text, so the zzz of the long case is cut off.
INSTANTIATE_TEST_SUITE_P(
    Document, ParseErrorTest,
    testing::Values(ErrorCase{"LoneNumber", "5", kUnexpected + "0 - 5"},
                    ErrorCase{"LoneString", "\"abc\"", kUnexpected + "0 - \"abc\""},
                    ErrorCase{"LoneLiteral", "true", kUnexpected + "0 - true"},
                    ErrorCase{"ExcerptOf20", "xxxxxxxxxxyyyyyyyyyyzzz",
                              kUnexpected + "0 - xxxxxxxxxxyyyyyyyyyy"},
                    ErrorCase{"TextAfterRoot", "{\"a\":1} x", kUnexpected + "8 - x"},
                    ErrorCase{"SecondRoot", "[] []", kUnexpected + "3 - []"},
                    ErrorCase{"BadValue", "[1,x]", kUnexpected + "3 - x]"},
                    ErrorCase{"HighByteOutsideString", "[\xE9]", kUnexpected + "1 - \xE9]"}),
    [](const auto& info) { return std::string(info.param.name); });

// The offset marks where the parser gave up: the second comma of a doubled pair, the closing
// bracket after a trailing comma, the first letter of a cut-off literal. For an unterminated
// string it is the byte after the opening quote. In the last case the backslash consumes the
// quote, so the bracket counts as string content and no end is found.
INSTANTIATE_TEST_SUITE_P(
    Containers, ParseErrorTest,
    testing::Values(
        ErrorCase{"ArrayWithoutEnd", "[1,2", kBracket},
        ErrorCase{"ObjectWithoutEnd", "{\"a\":1", kBracket},
        ErrorCase{"ArrayWithoutEndThenBlank", "[1,2 ", kBracket},
        ErrorCase{"LoneBracket", "[", kBracket}, ErrorCase{"LeadingComma", "[,1]", kEmpty + "1"},
        ErrorCase{"DoubledComma", "[1,,2]", kEmpty + "3"},
        ErrorCase{"TrailingComma", "[1,]", kEmpty + "3"},
        ErrorCase{"TrailingCommaInObject", "{\"a\":1,}", kEmpty + "7"},
        ErrorCase{"LeadingCommaInObject", "{,\"a\":1}", kEmpty + "1"},
        ErrorCase{"IncompleteLiteral", "[tru]", kEmpty + "1"},
        ErrorCase{"IncompleteLiteralNull", "[1, nul]", kEmpty + "4"},
        ErrorCase{"EndAfterColon", "{\"a\":", kEmpty + "5"},
        ErrorCase{"EndAfterColonAndBlank", "{\"a\": ", kEmpty + "6"},
        ErrorCase{"MissingValue", "{\"a\":}", "TJSONError: Missing property value at position 5"},
        ErrorCase{"MissingValueBeforeComma", "{\"a\": ,\"b\":1}",
                  "TJSONError: Missing property value at position 6"},
        ErrorCase{"MissingColon", "{\"a\" 1}",
                  "TJSONError: Missing property name/value delimiter (:) at position 5"},
        ErrorCase{"UnquotedName", "{a:1}", "TJSONError: Unquoted property name at position 1"},
        ErrorCase{"EmptyName", "{\"\":1}", "TJSONError: Empty property name at position 2"},
        ErrorCase{"UnterminatedString", "[\"abc", "TJSONError: Unterminated string at position 2"},
        ErrorCase{"UnterminatedName", "{\"ab", "TJSONError: Unterminated string at position 2"},
        ErrorCase{"BackslashAtEnd", "[\"ab\\", "TJSONError: Unterminated string at position 2"},
        ErrorCase{"EscapedQuoteAtEnd", "[\"ab\\\"]",
                  "TJSONError: Unterminated string at position 2"}),
    [](const auto& info) { return std::string(info.param.name); });

// Faults in the fraction or exponent give the offset of the number's first byte, not of the
// missing digit. The scan itself lets a lone minus and -e5 through; the conversion rejects them,
// and those messages quote the number without an offset.
INSTANTIATE_TEST_SUITE_P(
    Numbers, ParseErrorTest,
    testing::Values(
        ErrorCase{"MissingFraction", "[1.]",
                  "TJSONError: Missing fractional part of a floating-point number at position 1"},
        ErrorCase{"MissingExponentDigits", "[1e+]",
                  "TJSONError: Exponent of the number is not integer at position 1"},
        ErrorCase{"MissingExponentAfterFraction", "[ -1.5E]",
                  "TJSONError: Exponent of the number is not integer at position 2"},
        ErrorCase{"LoneMinus", "[-]", "EConvertError: '-' is not a valid integer value"},
        ErrorCase{"IntegerTooLarge", "[2147483648]",
                  "EConvertError: '2147483648' is not a valid integer value"},
        ErrorCase{"IntegerTooSmall", "[-2147483649]",
                  "EConvertError: '-2147483649' is not a valid integer value"},
        ErrorCase{"MinusExponent", "[-e5]",
                  "EConvertError: '-e5' is not a valid floating point value"},
        ErrorCase{"FloatTooLarge", "[1e309]",
                  "EConvertError: '1e309' is not a valid floating point value"}),
    [](const auto& info) { return std::string(info.param.name); });

// Positions here count from 1 within the string's content, not from the start of the text. In a\qb
// the backslash is the second byte and the reported 3 is the letter after it; a control character
// is reported at its own place.
INSTANTIATE_TEST_SUITE_P(
    Strings, ParseErrorTest,
    testing::Values(
        ErrorCase{"UnknownEscape", "[\"a\\qb\"]",
                  "TJSONError: Unrecognized escape sequence at position 3 in \"a\\qb\""},
        ErrorCase{"ShortUnicodeEscape", "[\"\\u12\"]",
                  "TJSONError: Invalid UNICODE escape sequence at position 2 in \"\\u12\""},
        ErrorCase{"NonHexUnicodeEscape", "[\"x\\u12G4\"]",
                  "TJSONError: Invalid UNICODE escape sequence at position 3 in \"x\\u12G4\""},
        ErrorCase{"TabInString", "[\"a\tb\"]",
                  "TJSONError: Control character (9) encountered at position 2 in a\tb"},
        ErrorCase{"ControlInName", "{\"k\x01\":1}",
                  "TJSONError: Control character (1) encountered at position 2 in k\x01"},
        ErrorCase{"UnknownEscapeInName", "{\"\\x\":1}",
                  "TJSONError: Unrecognized escape sequence at position 2 in \"\\x\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseJSONTest, NothingToParseGivesNoTree) {
  EXPECT_EQ(ParseJSON(nullptr), nullptr);
  EXPECT_EQ(ParseJSON(""), nullptr);
  EXPECT_EQ(ParseJSON(" \t\r\n  "), nullptr);
}

TEST(ParseJSONTest, ReadsAllKindsOfValues) {
  auto root = ParseJSON(" {\"a\" : [ 1 , -2.5e-1, \"x\", true, null ] , \"b\":{ } } ");
  // ASSERT rather than EXPECT, because the lines below dereference the pointer.
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Kind(), TJSONkind::jkObject);
  EXPECT_EQ(root->Parent(), nullptr);
  TJSONbase* list = root->GetMember(u"a");
  ASSERT_EQ(list->Kind(), TJSONkind::jkList);
  EXPECT_EQ(list->Parent(), root.get());
  EXPECT_EQ(list->GetItem(0)->Value(), Variant(int32_t{1}));
  // Children are created with their container as parent before they are moved into it, so the link
  // must still hold once the container is closed.
  EXPECT_EQ(list->GetItem(0)->Parent(), list);
  EXPECT_EQ(list->GetItem(1)->Value(), Variant(-0.25));
  EXPECT_EQ(list->GetItem(2)->Value(), Variant(u"x"));
  EXPECT_EQ(list->GetItem(3)->Value(), Variant(true));
  EXPECT_EQ(list->GetItem(4)->Kind(), TJSONkind::jkNull);
  EXPECT_EQ(root->GetMember(u"b")->Count(), 0);
}

TEST(ParseJSONTest, CommasMayBeLeftOut) {
  EXPECT_EQ(Reparsed("[1 2]"), "[1,2]");
  EXPECT_EQ(Reparsed("[1\"a\"[]{}]"), "[1,\"a\",[],{}]");
  EXPECT_EQ(Reparsed("{\"a\":1 \"b\":2}"), "{\"a\":1,\"b\":2}");
}

TEST(ParseJSONTest, LiteralsInAnyCase) {
  EXPECT_EQ(Reparsed("[TRUE, False, nULL]"), "[true,false,null]");
  // The literal matches after four letters, and x is then taken as the start of another element,
  // as commas are optional.
  EXPECT_EQ(ParseError("[nullx]"), kUnexpected + "5 - x]");
}

TEST(ParseJSONTest, Numbers) {
  auto root = ParseJSON("[007, -2147483648, 2147483647, 1.0, 1e2, -0.0, 1e-400, 0.1]");
  EXPECT_EQ(root->GetItem(0)->Value(), Variant(int32_t{7}));
  // Written as a difference because 2147483648 by itself does not fit a 32-bit int.
  EXPECT_EQ(root->GetItem(1)->Value(), Variant(int32_t{-2147483647 - 1}));
  EXPECT_EQ(root->GetItem(2)->Value(), Variant(int32_t{2147483647}));
  EXPECT_EQ(root->GetItem(3)->Value(), Variant(1.0));
  EXPECT_EQ(root->GetItem(4)->Value(), Variant(100.0));
  EXPECT_EQ(root->GetItem(5)->Kind(), TJSONkind::jkFloat);
  // The first significant digit has magnitude 1, and 1 - 400 is below zero, so the range error
  // counts as underflow. For 1e309 the sum is 310 and the parse fails.
  EXPECT_EQ(root->GetItem(6)->Value(), Variant(0.0));  // too small reads as zero
  EXPECT_EQ(root->GetItem(7)->Value(), Variant(0.1));
}

TEST(ParseJSONTest, StringsDecodeBytesAndEscapes) {
  auto root =
      ParseJSON("[\"\\u00e9\\N\", \"\\'\", \"caf\xE9\x80\", \"\", \"\\uD83D\\uDE00\", \"a\\tb\"]");
  EXPECT_EQ(root->GetItem(0)->Value(), Variant(u"\u00E9\n"));
  EXPECT_EQ(root->GetItem(1)->Value(), Variant(u"'"));
  // Raw bytes keep their value as code units: 0x80 becomes U+0080, with no code page mapping.
  EXPECT_EQ(root->GetItem(2)->Value(), Variant(u"caf\u00E9\u0080"));
  EXPECT_EQ(root->GetItem(3)->Value(), Variant(std::u16string()));
  EXPECT_EQ(root->GetItem(4)->Value(), Variant(u"\xD83D\xDE00"));
  EXPECT_EQ(root->GetItem(5)->Value(), Variant(u"a\tb"));
}

TEST(ParseJSONTest, ZeroByteEndsTheText) {
  // The explicit length keeps the zero byte and the x in the string; without it the constructor
  // would stop at the zero.
  const std::string text("[1]\0x", 5);
  EXPECT_EQ(Reparsed(text), "[1]");
  EXPECT_EQ(ParseError(std::string("[\"a\0\"]", 6)),
            "TJSONError: Unterminated string at position 2");
}

TEST(ParseJSONTest, NestingIsBoundedAt1000Levels) {
  const std::string deepest = std::string(1000, '[') + std::string(1000, ']');
  EXPECT_EQ(ParseError(deepest), "");
  const std::string too_deep = std::string(1001, '[') + std::string(1001, ']');
  // The brackets at offsets 0 to 999 open the 1000 permitted levels, so offset 1000 is the first
  // one too many.
  EXPECT_EQ(ParseError(too_deep),
            "TJSONError: Arrays and objects nested deeper than 1000 levels at position 1000");
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  // Each level takes five bytes, so level 1001 opens at 1000 * 5. With 100000 levels, the
  // recursion has to be stopped by the limit and not by the length of the input.
  EXPECT_EQ(ParseError(objects),
            "TJSONError: Arrays and objects nested deeper than 1000 levels at position 5000");
}

TEST(UnescapeStringTest, DecodesContent) {
  EXPECT_EQ(UnescapeString("a\\\"\\/\\\\\\b\\F\\n\\R\\t\\u00E9"), u"a\"/\\\b\f\n\r\t\u00E9");
  EXPECT_EQ(UnescapeString("\xFF"), u"\u00FF");
  // ParseJSON reports a backslash at the end of the text as an unterminated string before
  // decoding, so this case needs a direct call.
  EXPECT_THROW(UnescapeString("a\\"), TJSONError);
  EXPECT_THROW(UnescapeString("\\u123"), TJSONError);
}

}  // namespace
}  // namespace halvern
