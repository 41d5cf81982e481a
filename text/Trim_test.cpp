/*
 * Runs both trims over one table of texts, so that each row shows where they differ, then checks
 * by address that TrimBlanks points into its argument.
 */
#include "text/Trim.h"

#include <gtest/gtest.h>

#include <string>

namespace halvern {
namespace {

using namespace std::string_literals;

TEST(TrimTest, EachTrimTakesOnlyItsOwnCharactersFromBothEnds) {
  struct Case {
    // A std::string keeps the zero bytes of the row with the s suffix; built from a plain literal
    // it would end at the first.
    std::string text;
    std::string blanks;               // TrimBlanks
    std::string blanks_and_controls;  // TrimBlanksAndControls
  } cases[] = {
      {"", "", ""},
      {"a", "a", "a"},
      {" \t a b \t ", "a b", "a b"},
      {" \t\t  ", "", ""},
      {"\r\n value \r\n", "\r\n value \r\n", "value"},
      {" \t\x01 Upgrade: websocket \r", "\x01 Upgrade: websocket \r", "Upgrade: websocket"},
      {"\x01\x1F name\x7F", "\x01\x1F name\x7F", "name\x7F"},
      {"\0 x \0"s, "\0 x \0"s, "x"},
      {" \xA0x\xA0 ", "\xA0x\xA0", "\xA0x\xA0"},
      {"a \t\r\n b", "a \t\r\n b", "a \t\r\n b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimBlanks(c.text), c.blanks) << '"' << c.text << '"';
    EXPECT_EQ(TrimBlanksAndControls(c.text), c.blanks_and_controls) << '"' << c.text << '"';
  }
}

TEST(TrimTest, TheResultIsAViewIntoTheText) {
  const std::string text = "  key  ";
  const std::string_view trimmed = TrimBlanks(text);
  // Two leading spaces are skipped, hence offset 2; comparing contents alone would also accept a
  // copy.
  EXPECT_EQ(trimmed.data(), text.data() + 2);
  EXPECT_EQ(trimmed.size(), 3u);
}

}  // namespace
}  // namespace halvern
