#include "json/JSONWriter.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <limits>
#include <locale>

#include "json/JSON.h"
#include "json/JSONParser.h"

namespace halvern {
namespace {

std::unique_ptr<TJSONbase> Scalar(const Variant& value) {
  auto node = std::make_unique<TJSONbase>();
  node->Value(value);
  return node;
}

TEST(JSONWriterTest, ParsedTreeWritesItsCompactText) {
  const std::string text = R"({"a":[1,2.5,"x",true,null],"b":{}})";
  EXPECT_EQ(ParseJSON(text)->Text(), text);
  EXPECT_EQ(ParseJSON(R"({"a":1,"a":2})")->Text(), R"({"a":1,"a":2})");
  EXPECT_EQ(ParseJSON("[[],{},[[]]]")->Text(), "[[],{},[[]]]");
}

TEST(JSONWriterTest, StringEscapes) {
  EXPECT_EQ(Scalar(Variant(u"\u00E9"))->Text(), "\"\\u00E9\"");
  EXPECT_EQ(Scalar(Variant(u"a/b"))->Text(), "\"a\\/b\"");
  EXPECT_EQ(Scalar(Variant(std::u16string(u"\u007F\0", 2)))->Text(), "\"\\u007F\\u0000\"");
  EXPECT_EQ(Scalar(Variant(u"\"\\\b\t\n\f\r\x1F ~"))->Text(),
            "\"\\\"\\\\\\b\\t\\n\\f\\r\\u001F ~\"");
  EXPECT_EQ(Scalar(Variant(u"\xD83D\xDE00\uFFFF"))->Text(), "\"\\uD83D\\uDE00\\uFFFF\"");
  TJSONobject object;
  object.Add(u"\u20ACn\u00E7", Scalar(Variant(std::u16string())));
  EXPECT_EQ(object.Text(), "{\"\\u20ACn\\u00E7\":\"\"}");
}

TEST(JSONWriterTest, Integers) {
  EXPECT_EQ(Scalar(Variant(std::numeric_limits<int32_t>::min()))->Text(), "-2147483648");
  EXPECT_EQ(Scalar(Variant(int32_t{0}))->Text(), "0");
  EXPECT_EQ(Scalar(Variant(true))->Text(), "true");
  EXPECT_EQ(Scalar(Variant::Null())->Text(), "null");
}

struct FloatCase {
  double value;
  const char* text;
};

class FloatTextTest : public testing::TestWithParam<FloatCase> {};

TEST_P(FloatTextTest, FifteenSignificantDigits) {
  EXPECT_EQ(FloatText(GetParam().value), GetParam().text);
  EXPECT_EQ(Scalar(Variant(GetParam().value))->Text(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Values, FloatTextTest,
    testing::Values(FloatCase{0.1, "0.1"}, FloatCase{100.0, "100"}, FloatCase{1e15, "1E15"},
                    FloatCase{0.00001, "1E-5"}, FloatCase{1.0 / 3, "0.333333333333333"},
                    FloatCase{0.0001, "0.0001"}, FloatCase{0.5, "0.5"}, FloatCase{1.5, "1.5"},
                    FloatCase{1e20, "1E20"}, FloatCase{0.000015, "1.5E-5"},
                    FloatCase{123456789012345.0, "123456789012345"},
                    FloatCase{999999999999999.9, "1E15"}, FloatCase{0.0, "0"}, FloatCase{-0.0, "0"},
                    FloatCase{-2.5, "-2.5"}, FloatCase{2.0 / 3, "0.666666666666667"},
                    FloatCase{1e300, "1E300"}, FloatCase{-1.25e-300, "-1.25E-300"},
                    // The largest doubles are rounded down so that their text reads back.
                    FloatCase{std::numeric_limits<double>::max(), "1.79769313486231E308"},
                    FloatCase{-std::numeric_limits<double>::max(), "-1.79769313486231E308"},
                    FloatCase{1.797693134862315e308, "1.79769313486231E308"},
                    FloatCase{1.79769313486231e308, "1.79769313486231E308"},
                    FloatCase{1.79769313486232e307, "1.79769313486232E307"},
                    FloatCase{std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
                    FloatCase{std::numeric_limits<double>::infinity(), "INF"},
                    FloatCase{-std::numeric_limits<double>::infinity(), "-INF"},
                    FloatCase{std::nan(""), "NAN"}));

// The text of a float names the same double as printf's correctly rounded 15
// significant digits; two different 15-digit decimals never name the same
// normal double, so this checks every digit.
TEST(JSONWriterTest, FloatTextHasTheCorrectlyRounded15Digits) {
  std::mt19937_64 random(20240611);
  auto check = [](double value) {
    char reference[40];
    std::snprintf(reference, sizeof reference, "%.14e", value);
    const std::string text = FloatText(value);
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), std::strtod(reference, nullptr))
        << reference << " written as " << text;
  };
  for (int i = 0; i < 200000; ++i) {
    double value;
    const uint64_t bits = random();
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isnormal(value) || std::fabs(value) > 1.7976931348623e308) continue;
    check(value);
  }
  std::uniform_real_distribution<double> coordinates(-200.0, 200.0);
  for (int i = 0; i < 200000; ++i) check(coordinates(random));
  std::uniform_real_distribution<double> exponents(-9.0, 16.0);
  for (int i = 0; i < 200000; ++i) check(std::pow(10.0, exponents(random)));
  // Values near a tie of the 15th digit, and sums with carries.
  for (double value : {0.1234567890123450, 0.1234567890123449, 0.1234567890123451,
                       9.999999999999995, 9.9999999999999949, 99999999999999.95,
                       -65.613616999999977, 1.0000000000000049, 5e-324 * 4503599627370497.0,
                       // exact halves of the 15th digit go to the even digit
                       123456789012344.5, 123456789012345.5, 1234567890123445.0,
                       1234567890123455.0, 0.000000010000000000000005, 1e-8, 9.99999999999999e14,
                       999999999999999.9, 0.001, 0.00099999999999999999}) {
    check(value);
  }
}

// A C++ locale that writes numbers with a decimal comma.
struct CommaPoint : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

// Numbers are written and read with a point, whatever the global locales say.
void ExpectPointNumbers() {
  EXPECT_EQ(Scalar(Variant(1.5))->Text(), "1.5");
  EXPECT_EQ(Scalar(Variant(-0.125))->Text(), "-0.125");
  // Outside the integer shortcut: the general digit conversion.
  EXPECT_EQ(Scalar(Variant(1.0 / 3))->Text(), "0.333333333333333");
  EXPECT_EQ(Scalar(Variant(1.5e300))->Text(), "1.5E300");
  EXPECT_EQ(ParseJSON("[2.25]")->GetItem(0)->Value(), Variant(2.25));
  EXPECT_EQ(ParseJSON("[0.3333]")->GetItem(0)->Value(), Variant(0.3333));
}

TEST(JSONWriterTest, PointWhateverTheCppLocale) {
  const std::locale saved =
      std::locale::global(std::locale(std::locale::classic(), new CommaPoint));
  ExpectPointNumbers();
  std::locale::global(saved);
}

// A German locale writes a decimal comma: de_DE.UTF-8 on Linux (generated by
// scripts/install-dependencies.sh; CI must have it), German_Germany.1252 on
// Windows, where every system has it.
TEST(JSONWriterTest, PointWhateverTheCLocale) {
  const char* german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  if (german == nullptr) german = std::setlocale(LC_NUMERIC, "German_Germany.1252");
  if (german == nullptr) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") {
      FAIL() << "the locale de_DE.UTF-8 is missing: run scripts/install-dependencies.sh";
    }
    GTEST_SKIP() << "the locale de_DE.UTF-8 is missing: run scripts/install-dependencies.sh";
  }
  struct BackToC {
    ~BackToC() { std::setlocale(LC_NUMERIC, "C"); }
  } back_to_c;
  ASSERT_STREQ(std::localeconv()->decimal_point, ",") << german << " writes no decimal comma";
  ExpectPointNumbers();
}

TEST(JSONWriterTest, UnsupportedNodeRaises) {
  TJSONlist list;
  auto holder = std::make_unique<TJSONbase>(&list);
  holder->Value(Variant(static_cast<Object*>(std::make_unique<TJSONobject>().release())));
  list.Add(std::move(holder));
  try {
    list.Text();
    FAIL();
  } catch (const TJSONError& error) {
    EXPECT_EQ(error.Message(), "Unsupported data type in TJSONbase.Text");
  }
}

TEST(TJSONbufferTest, GrowsIn50000ByteSteps) {
  TJSONbuffer buffer;
  EXPECT_EQ(buffer.Capacity(), 50000u);
  buffer.PutText(std::string(49999, 'a'));
  buffer.PutChar('b');
  EXPECT_EQ(buffer.Capacity(), 50000u);
  buffer.PutChar('c');
  EXPECT_EQ(buffer.Capacity(), 100000u);
  buffer.PutText(std::string(120000, 'd'));
  EXPECT_EQ(buffer.Capacity(), 200000u);
  const std::string text = buffer.Take();
  EXPECT_EQ(text.size(), 170001u);
  EXPECT_EQ(text.substr(49998, 4), "abcd");
}

TEST(JSONWriterTest, LongTextComesOutWhole) {
  TJSONlist list;
  std::string expected = "[";
  for (int i = 0; i < 20000; ++i) {
    list.Add(Scalar(Variant(u"item")));
    expected += i == 0 ? "\"item\"" : ",\"item\"";
  }
  list.Add(Scalar(Variant(std::u16string(60000, u'\u00E9'))));
  std::string escaped;
  for (int i = 0; i < 60000; ++i) escaped += "\\u00E9";
  expected += ",\"" + escaped + "\"]";
  EXPECT_EQ(list.Text(), expected);
}

// Texts that once failed to read back what the writer made of them (found by
// the fuzzer): each parses, is written as `written`, and that text parses and
// writes the very same text again.
struct RoundTripCase {
  const char* name;
  std::string text;
  std::string written;
};

class RoundTripTest : public testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTripTest, WrittenTextReadsBackTheSame) {
  const RoundTripCase& c = GetParam();
  auto root = ParseJSON(c.text);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Text(), c.written);
  auto again = ParseJSON(c.written);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->Text(), c.written);
}

INSTANTIATE_TEST_SUITE_P(
    Findings, RoundTripTest,
    testing::Values(
        // The largest double was written as 1.79769313486232E308, beyond the
        // double range.
        RoundTripCase{"LargestDouble", "[1.7976931348623157e308, -1.7976931348623157e308]",
                      "[1.79769313486231E308,-1.79769313486231E308]"},
        // A nested object's member names overwrote the name of the member
        // that held it.
        RoundTripCase{"NestedObjectKeepsTheOuterName",
                      "[1,5.5,\"x\",true,null,{\"a\":{\"\xFF\xFFrequestId\":1\",\":\"a\"}},[]]",
                      "[1,5.5,\"x\",true,null,{\"a\":{\"\\u00FF\\u00FFrequestId\":1,\",\":\"a\"}},"
                      "[]]"},
        RoundTripCase{"NestedObjects", R"({"a":{"b":{"c":1}},"d":[{"e":2}],"f":3})",
                      R"({"a":{"b":{"c":1}},"d":[{"e":2}],"f":3})"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvern
