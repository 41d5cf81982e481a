/*
 * Pins down how the table looks up names, lists them and compares text in Windows-1252. Letters
 * beyond ASCII are written as byte escapes, so the source file's encoding does not matter.
 */
#include "app/DeviceTable.h"

#include <gtest/gtest.h>

namespace halvern::app {
namespace {

TDeviceTable Table(std::initializer_list<const char*> lines) {
  TDeviceTable table;
  for (const char* line : lines) table.Add(line);
  return table;
}

TEST(DeviceTableTest, LookupIgnoresCaseTakesTheFirstMatchAndComparesWholeNames) {
  const TDeviceTable table = Table({"cam1=http://a", "B=http://b/", "b=http://second",
                                    "port\xE3o=http://gate", "q=http://x/?k=v=w", "bare"});
  struct Case {
    const char* name;
    const char* base_url;
  } cases[] = {
      {"CAM1", "http://a"},
      {"b", "http://b/"},
      {"PORT\xC3O", "http://gate"},
      {"q", "http://x/?k=v=w"},
      {" cam1", ""},
      {"cam", ""},
      {"bare", ""},
      {"", ""},
  };
  // " cam1" shows that names are not trimmed, "cam" that a prefix is no match, and "q" that only
  // the first "=" splits a line.
  for (const Case& c : cases) EXPECT_EQ(table.BaseUrlOf(c.name), c.base_url) << c.name;
}

TEST(DeviceTableTest, NamesKeepTableOrderAndDuplicates) {
  const TDeviceTable table = Table({"a=http://1", "B=http://2", "c=", "a=http://1"});
  EXPECT_EQ(table.Names(), (std::vector<std::string>{"a", "B", "c", "a"}));
}

TEST(DeviceTableTest, SameTextFoldsWindows1252Letters) {
  EXPECT_TRUE(SameText("\xE7\xE3\xFF", "\xC7\xC3\x9F"));  // ç ã ÿ against Ç Ã Ÿ
  EXPECT_TRUE(SameText("\x9A\x9C\x9E", "\x8A\x8C\x8E"));  // š œ ž against Š Œ Ž
  // These two bytes lie 0x20 apart, as most letter pairs do, so folding by that offset alone would
  // wrongly match them.
  EXPECT_FALSE(SameText("\xF7", "\xD7"));                 // ÷ and × are no letters
  EXPECT_FALSE(SameText("\xDF", "ss"));
}

}  // namespace
}  // namespace halvern::app
