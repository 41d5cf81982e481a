#include "text/IntegerText.h"

#include <gtest/gtest.h>

#include <string>

namespace halvern {
namespace {

using namespace std::string_literals;

// What each reader makes of one text: a value, or nothing.
struct Case {
  std::string text;
  std::optional<uint32_t> port;    // DecimalDigitsValue(text, 65535)
  std::optional<int32_t> decimal;  // DecimalToInt32
  std::optional<int32_t> ini;      // TextToInt32
};

const Case kCases[] = {
    {"0", 0, 0, 0},
    {"80", 80, 80, 80},
    {"000080", 80, 80, 80},
    {"65535", 65535, 65535, 65535},
    {"65536", std::nullopt, 65536, 65536},
    {"+5", std::nullopt, 5, 5},
    {"-5", std::nullopt, -5, -5},
    {"-0", std::nullopt, 0, 0},
    {"2147483647", std::nullopt, 2147483647, 2147483647},
    {"2147483648", std::nullopt, std::nullopt, std::nullopt},
    {"-2147483648", std::nullopt, INT32_MIN, INT32_MIN},
    {"-2147483649", std::nullopt, std::nullopt, std::nullopt},
    {"99999999999999999999", std::nullopt, std::nullopt, std::nullopt},
    {"$1F", std::nullopt, std::nullopt, 31},
    {"0x1f", std::nullopt, std::nullopt, 31},
    {"0X1F", std::nullopt, std::nullopt, 31},
    {"-$10", std::nullopt, std::nullopt, -16},
    {"$FFFFFFFF", std::nullopt, std::nullopt, -1},
    {"$100000000", std::nullopt, std::nullopt, std::nullopt},
    {"1F", std::nullopt, std::nullopt, std::nullopt},
    {"$", std::nullopt, std::nullopt, std::nullopt},
    {"0x", std::nullopt, std::nullopt, std::nullopt},
    {"", std::nullopt, std::nullopt, std::nullopt},
    {"+", std::nullopt, std::nullopt, std::nullopt},
    {"-", std::nullopt, std::nullopt, std::nullopt},
    {"+-5", std::nullopt, std::nullopt, std::nullopt},
    {"--5", std::nullopt, std::nullopt, std::nullopt},
    {" 5", std::nullopt, std::nullopt, std::nullopt},
    {"5 ", std::nullopt, std::nullopt, std::nullopt},
    {"12a", std::nullopt, std::nullopt, std::nullopt},
    {"1.0", std::nullopt, std::nullopt, std::nullopt},
    {"true", std::nullopt, std::nullopt, std::nullopt},
    {"5\0"s, std::nullopt, std::nullopt, std::nullopt},
    {"\xD9\xA5", std::nullopt, std::nullopt, std::nullopt},  // an Arabic-Indic five
};

TEST(IntegerTextTest, EachReaderTakesTheWholeTextOrNothing) {
  for (const Case& c : kCases) {
    EXPECT_EQ(DecimalDigitsValue(c.text, 65535), c.port) << '"' << c.text << '"';
    EXPECT_EQ(DecimalToInt32(c.text), c.decimal) << '"' << c.text << '"';
    EXPECT_EQ(TextToInt32(c.text), c.ini) << '"' << c.text << '"';
  }
}

TEST(IntegerTextTest, DigitsAreBoundByTheCallersMaximum) {
  EXPECT_EQ(DecimalDigitsValue("9", 9), 9u);
  EXPECT_EQ(DecimalDigitsValue("10", 9), std::nullopt);
  EXPECT_EQ(DecimalDigitsValue("4294967295", UINT32_MAX), UINT32_MAX);
  EXPECT_EQ(DecimalDigitsValue("4294967296", UINT32_MAX), std::nullopt);
}

TEST(IntegerTextTest, AServerPortIsOneToFiveDigitsFromOneTo65535) {
  EXPECT_EQ(ServerPortNumber("1"), 1);
  EXPECT_EQ(ServerPortNumber("00080"), 80);
  EXPECT_EQ(ServerPortNumber("65535"), 65535);
  EXPECT_EQ(ServerPortNumber("0"), std::nullopt);
  EXPECT_EQ(ServerPortNumber("000080"), std::nullopt);  // six digits
  EXPECT_EQ(ServerPortNumber("65536"), std::nullopt);
  EXPECT_EQ(ServerPortNumber(""), std::nullopt);
}

}  // namespace
}  // namespace halvern
