/*
 * Checks the conversions between UTF-8 and the single-byte code page, along with the table that
 * defines the page. The table is pinned by sampled entries and by uniqueness, and its reverse
 * lookup is compared with a plain scan. Listed cases then cover malformed UTF-8. The bulk
 * conversion is held against a reference built one code point at a time from the same table, and
 * the last test sends every byte value there and back.
 */
#include "text/UTF8.h"

#include <gtest/gtest.h>

#include <set>

namespace halvern {
namespace {

// Takes ints so that values above 0x7F need no cast in the lists; a zero byte is kept too, where a
// string literal turned into std::string would end at it.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string text;
  for (int b : bytes) text += static_cast<char>(b);
  return text;
}

TEST(CodePageTableTest, HoldsWindows1252WithUniqueEntries) {
  EXPECT_EQ(CodePageTable[0x41], 0x41);
  EXPECT_EQ(CodePageTable[0x80], 0x20AC);
  EXPECT_EQ(CodePageTable[0x9F], 0x0178);
  EXPECT_EQ(CodePageTable[0xE7], 0xE7);
  // These bytes map to the code point of their own value, so they too have an entry to come back
  // from.
  for (int unassigned : {0x81, 0x8D, 0x8F, 0x90, 0x9D})
    EXPECT_EQ(CodePageTable[unassigned], unassigned);
  std::set<uint16_t> seen(CodePageTable.begin(), CodePageTable.end());
  // 256 distinct entries mean that no two bytes share a code point, so a reverse lookup has at
  // most one answer.
  EXPECT_EQ(seen.size(), 256u);
}

TEST(CodePageTableTest, ReverseLookupAgreesWithLinearSearch) {
  for (uint32_t code_point = 0; code_point < 0x10000; ++code_point) {
    // Stays -1 for a code point that no byte stands for, which is what the lookup must answer
    // then.
    int expected = -1;
    for (int b = 0; b < 256; ++b) {
      if (CodePageTable[b] == code_point) {
        expected = b;
        break;
      }
    }
    ASSERT_EQ(CodePageByteOf(code_point), expected) << code_point;
  }
}

// The name becomes part of the test's name, so it must be unique and made of letters and digits.
struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

class Utf8ToCodePageTest : public ::testing::TestWithParam<Case> {};

TEST_P(Utf8ToCodePageTest, Converts) {
  EXPECT_EQ(Utf8ToCodePage(GetParam().input), GetParam().expected);
}

// 191 is the default replacement byte. A bad sequence gives one of them and takes only the
// continuation bytes that are really there: E2 82 before a quote becomes 191 and the quote stays,
// FE takes all six 80s after it, but FE 01 02 loses only the FE. Overlong forms, surrogates and
// values above 10FFFF are replaced whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToCodePageTest,
    ::testing::Values(
        Case{"Empty", "", ""}, Case{"Ascii", "hello", "hello"},
        Case{"ZeroBytesKept", Bytes({'a', 0, 'b'}), Bytes({'a', 0, 'b'})},
        Case{"TwoByteLetters", Bytes({0x61, 0xC3, 0xA7, 0xC3, 0xA3, 0x6F}),
             Bytes({0x61, 0xE7, 0xE3, 0x6F})},
        Case{"EuroSign", Bytes({0xE2, 0x82, 0xAC}), Bytes({0x80})},
        Case{"UnassignedByteValue", Bytes({0xC2, 0x81}), Bytes({0x81})},
        Case{"MissingCharacter", Bytes({0xD0, 0x96}), Bytes({191})},
        Case{"FourByteSequenceSkippedWhole", Bytes({0xF0, 0x9F, 0x98, 0x80, 'a', 'b', 'c'}),
             Bytes({191, 'a', 'b', 'c'})},
        Case{"LoneContinuationByte", Bytes({0x80, 'x'}), Bytes({191, 'x'})},
        Case{"LeadByteAtEnd", Bytes({'a', 0xC3}), Bytes({'a', 191})},
        Case{"ThreeByteLeadTooCloseToEnd", Bytes({0xE2, 0x82}), Bytes({191})},
        Case{"LeadByteBeforeAscii", Bytes({0xC3, 'A'}), Bytes({191, 'A'})},
        Case{"LeadByteBeforeQuote", Bytes({0xE2, 0x82, '"', '}'}), Bytes({191, '"', '}'})},
        Case{"OverlongSlash", Bytes({'a', 0xC0, 0xAF, 'b'}), Bytes({'a', 191, 'b'})},
        Case{"OverlongLetter", Bytes({0xC1, 0x81}), Bytes({191})},
        Case{"OverlongZero", Bytes({0xC0, 0x80}), Bytes({191})},
        Case{"OverlongThreeByteSlash", Bytes({0xE0, 0x80, 0xAF}), Bytes({191})},
        Case{"OverlongFourByteSlash", Bytes({0xF0, 0x80, 0x80, 0xAF}), Bytes({191})},
        Case{"Surrogate", Bytes({0xED, 0xA0, 0x80}), Bytes({191})},
        Case{"AboveU10FFFF", Bytes({0xF4, 0x90, 0x80, 0x80, 'x'}), Bytes({191, 'x'})},
        Case{"ByteFFSkipsOne", Bytes({0xFF, 'a'}), Bytes({191, 'a'})},
        Case{"ByteFETakesItsContinuations",
             Bytes({0xFE, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 'z'}), Bytes({191, 'z'})},
        Case{"ByteFEKeepsWhatFollows", Bytes({0xFE, 1, 2, 'z'}), Bytes({191, 1, 2, 'z'})},
        Case{"SkipStopsAtEnd", Bytes({0xF8, 0x80}), Bytes({191})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8ToCodePageTest, UsesTheGivenReplacementByte) {
  // D0 96 is well formed but has no byte in the page, while 80 is a stray continuation byte: both
  // kinds of failure must use the given byte.
  EXPECT_EQ(Utf8ToCodePage(Bytes({0xD0, 0x96, 0x80}), '?'), "??");
}

TEST(CodePageToUtf8Test, ConvertsEachByteByTheTable) {
  EXPECT_EQ(CodePageToUtf8(""), "");
  EXPECT_EQ(CodePageToUtf8(Bytes({0x80})), Bytes({0xE2, 0x82, 0xAC}));
  EXPECT_EQ(CodePageToUtf8(Bytes({0xE7})), Bytes({0xC3, 0xA7}));
  EXPECT_EQ(CodePageToUtf8(Bytes({0x81})), Bytes({0xC2, 0x81}));
  EXPECT_EQ(CodePageToUtf8("A"), "A");
  EXPECT_EQ(CodePageToUtf8(Bytes({0xE7, 0xE3})), Bytes({0xC3, 0xA7, 0xC3, 0xA3}));
  EXPECT_EQ(CodePageToUtf8(Bytes({'a', 0, 0x9F})), Bytes({'a', 0, 0xC5, 0xB8}));
}

// Bodies as devices send them: each byte comes out as its table entry's
// code point in UTF-8, at the edges of the eight-byte words and the 4096-byte
// steps the conversion takes them in as well.
TEST(AppendCodePageToUtf8Test, ConvertsEveryByteByItsTableEntryAtEveryEdge) {
  // The reference goes byte by byte, without words or steps. The cast to uint8_t matters where
  // char is signed: 0x80 would otherwise index the table at -128.
  const auto by_the_table = [](const std::string& text) {
    std::string out;
    for (const char c : text) AppendUtf8CodePoint(out, CodePageTable[static_cast<uint8_t>(c)]);
    return out;
  };
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::string high;  // nothing but bytes beyond ASCII
  // 9000 bytes cross two 4096-byte steps.
  for (int i = 0; i < 9000; ++i) high += static_cast<char>(0x80 + i % 128);
  std::string undefined;  // the five bytes Windows-1252 leaves unassigned
  // Five bytes against words of eight: the pattern shifts from word to word, so each of the five
  // lands on every position in a word.
  for (int i = 0; i < 2000; ++i) undefined += Bytes({0x81, 0x8D, 0x8F, 0x90, 0x9D});
  // 8195 bytes: two full steps and a rest of three, shorter than a word.
  std::string ascii(2 * 4096 + 3, ' ');
  for (size_t i = 0; i < ascii.size(); ++i) ascii[i] = static_cast<char>(' ' + i % 95);
  std::string edges = ascii;
  // The last byte of a word and the first of the next, the same for a step, and the very last
  // byte. Each gets a value of 0x80 or more, such as 0xFF at 4095 and 0x80 at 4096.
  for (const size_t at : {size_t{7}, size_t{8}, size_t{4095}, size_t{4096}, ascii.size() - 1}) {
    edges[at] = static_cast<char>(0x80 + at % 128);
  }
  for (const std::string& text : {std::string(), std::string("abc"), all, all + all, high,
                                  undefined, ascii, edges}) {
    // The text already there must survive, since the conversion appends.
    std::string out = "head";
    AppendCodePageToUtf8(text, out);
    EXPECT_EQ(out, "head" + by_the_table(text)) << text.size();
    EXPECT_EQ(CodePageToUtf8(text), by_the_table(text)) << text.size();
  }
}

TEST(AppendUtf16CodePointTest, WritesOneUnitOrASurrogatePair) {
  // U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give D83D and its lower ten, 0x200,
  // give DE00.
  const struct {
    uint32_t code_point;
    std::u16string units;
  } cases[] = {
      {0x0000, std::u16string(1, u'\0')},
      {0x0041, u"A"},
      {0x00E7, u"\u00E7"},
      {0x20AC, u"\u20AC"},
      {0xFFFF, u"\uFFFF"},
      {0x10000, {0xD800, 0xDC00}},
      {0x1F600, {0xD83D, 0xDE00}},
      {0x10FFFF, {0xDBFF, 0xDFFF}},
  };
  for (const auto& c : cases) {
    std::u16string out = u"x";
    AppendUtf16CodePoint(out, c.code_point);
    EXPECT_EQ(out, u"x" + c.units) << std::hex << c.code_point;
    // The pair joins back into the code point.
    std::string utf8;
    AppendUtf8CodePoint(utf8, c.code_point);
    EXPECT_EQ(Utf16ToUtf8(c.units), utf8) << std::hex << c.code_point;
  }
}

TEST(CodePageRoundTripTest, EveryByteValueComesBackUnchanged) {
  std::string all;
  for (int b = 0; b < 256; ++b) {
    std::string one(1, static_cast<char>(b));
    EXPECT_EQ(Utf8ToCodePage(CodePageToUtf8(one)), one) << b;
    all += one;
  }
  // All bytes in one text as well: neighbours must not run together when decoded.
  EXPECT_EQ(Utf8ToCodePage(CodePageToUtf8(all)), all);
}

}  // namespace
}  // namespace halvern
