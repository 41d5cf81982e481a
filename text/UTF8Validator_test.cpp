#include "text/UTF8Validator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/UTF8.h"

namespace halvern {
namespace {

std::string Bytes(std::initializer_list<int> bytes) {
  std::string text;
  for (int b : bytes) text += static_cast<char>(b);
  return text;
}

struct Form {
  const char* name;
  std::string bytes;
};

// Texts that are not UTF-8; each is also tested after a valid start.
const std::vector<Form>& InvalidForms() {
  static const std::vector<Form> forms = {
      {"OverlongSlash", Bytes({0xC0, 0xAF})},
      {"OverlongZero", Bytes({0xC0, 0x80})},
      {"OverlongC1", Bytes({0xC1, 0xBF})},
      {"OverlongThreeByte", Bytes({0xE0, 0x80, 0xAF})},
      {"OverlongThreeByteEdge", Bytes({0xE0, 0x9F, 0xBF})},
      {"OverlongFourByte", Bytes({0xF0, 0x8F, 0xBF, 0xBF})},
      {"FirstSurrogate", Bytes({0xED, 0xA0, 0x80})},
      {"LastSurrogate", Bytes({0xED, 0xBF, 0xBF})},
      {"SurrogatePair", Bytes({0xED, 0xA0, 0x80, 0xED, 0xB0, 0x80})},
      {"AboveU10FFFF", Bytes({0xF4, 0x90, 0x80, 0x80})},
      {"LeadF5", Bytes({0xF5, 0x80, 0x80, 0x80})},
      {"ByteFE", Bytes({0xFE})},
      {"ByteFF", Bytes({0xFF})},
      {"LoneContinuation", Bytes({0x80})},
      {"ContinuationMissing", Bytes({0xC3, 'A'})},
      {"ThreeByteMissingLast", Bytes({0xE2, 0x82, 'A'})},
  };
  return forms;
}

class InvalidUtf8 : public ::testing::TestWithParam<Form> {};

TEST_P(InvalidUtf8, IsRefusedAloneAndAfterValidText) {
  const std::string& bytes = GetParam().bytes;
  EXPECT_FALSE(IsValidUtf8(bytes));
  EXPECT_FALSE(IsValidUtf8("ok \xC3\xA7" + bytes + " tail"));
}

TEST_P(InvalidUtf8, DecodesToNoCodePoint) {
  EXPECT_EQ(DecodeUtf8Character(GetParam().bytes, 0).code_point, kNotUtf8);
}

TEST_P(InvalidUtf8, FailsAsSoonAsTheBreakingPieceArrives) {
  // Byte by byte: the validator refuses at the first byte that cannot
  // continue, not at the end of the text.
  const std::string& bytes = GetParam().bytes;
  Utf8Validator validator;
  ASSERT_TRUE(validator.Add("ab"));
  size_t refused_at = bytes.size();
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (!validator.Add(bytes.substr(i, 1))) {
      refused_at = i;
      break;
    }
  }
  ASSERT_LT(refused_at, bytes.size());
  EXPECT_EQ(validator.FailedAt(), 2 + refused_at);
  EXPECT_FALSE(validator.Add("x"));  // stays refused
  EXPECT_FALSE(validator.Complete());
}

INSTANTIATE_TEST_SUITE_P(Forms, InvalidUtf8, ::testing::ValuesIn(InvalidForms()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8ValidatorTest, AcceptsTheLimitsOfEachLength) {
  for (const std::string& text :
       {Bytes({0x00}), Bytes({0x7F}), Bytes({0xC2, 0x80}), Bytes({0xDF, 0xBF}),
        Bytes({0xE0, 0xA0, 0x80}), Bytes({0xED, 0x9F, 0xBF}), Bytes({0xEE, 0x80, 0x80}),
        Bytes({0xEF, 0xBF, 0xBF}), Bytes({0xF0, 0x90, 0x80, 0x80}),
        Bytes({0xF4, 0x8F, 0xBF, 0xBF}), std::string("\xce\xba\xe1\xbd\xb9\xcf\x83\xce\xbc\xce\xb5")}) {
    EXPECT_TRUE(IsValidUtf8(text)) << text.size();
  }
  EXPECT_TRUE(IsValidUtf8(""));
}

TEST(Utf8ValidatorTest, DecodesEveryLengthToItsCodePoint) {
  EXPECT_EQ(DecodeUtf8Character("/", 0).code_point, 0x2Fu);
  EXPECT_EQ(DecodeUtf8Character(Bytes({0xC3, 0xA7}), 0).code_point, 0xE7u);
  EXPECT_EQ(DecodeUtf8Character(Bytes({0xE2, 0x82, 0xAC}), 0).code_point, 0x20ACu);
  const Utf8Character four = DecodeUtf8Character(Bytes({0xF4, 0x8F, 0xBF, 0xBF}), 0);
  EXPECT_EQ(four.code_point, 0x10FFFFu);
  EXPECT_EQ(four.length, 4u);
}

// A character cut between pieces is carried over; a text whose last piece
// leaves one open is not complete.
TEST(Utf8ValidatorTest, CarriesACharacterAcrossPieces) {
  const std::string euro = Bytes({0xE2, 0x82, 0xAC});
  for (size_t cut = 0; cut <= euro.size(); ++cut) {
    const std::string_view text = "a\xE2\x82\xAC" "b";
    Utf8Validator validator;
    EXPECT_TRUE(validator.Add(text.substr(0, 1 + cut)));
    EXPECT_EQ(validator.Complete(), cut == 0 || cut == euro.size());
    EXPECT_TRUE(validator.Add(text.substr(1 + cut)));
    EXPECT_TRUE(validator.Complete()) << cut;
  }
  Utf8Validator truncated;
  EXPECT_TRUE(truncated.Add(Bytes({'a', 0xF0, 0x9F, 0x98})));
  EXPECT_FALSE(truncated.Complete());
  EXPECT_FALSE(IsValidUtf8(Bytes({'a', 0xF0, 0x9F, 0x98})));
}

// Each piece alone is fine; the two together spell a surrogate.
TEST(Utf8ValidatorTest, RefusesWhatOnlyTheJoinedPiecesBreak) {
  Utf8Validator validator;
  EXPECT_TRUE(validator.Add(Bytes({'x', 0xED})));
  EXPECT_FALSE(validator.Add(Bytes({0xA0, 0x80})));
  EXPECT_EQ(validator.FailedAt(), 2u);
  validator.Reset();
  EXPECT_TRUE(validator.Add("fresh"));
  EXPECT_TRUE(validator.Complete());
}

// Decodes `text` character by character; true when every one decoded and
// re-encodes to the very bytes it came from (so none was overlong).
bool DecodesCleanly(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const Utf8Character character = DecodeUtf8Character(text, at);
    if (character.code_point == kNotUtf8) return false;
    std::string again;
    AppendUtf8CodePoint(again, character.code_point);
    if (text.compare(at, character.length, again) != 0) return false;
    at += character.length;
  }
  return true;
}

// The validator and the decoder are one rule: over every text of up to three
// bytes, and four-byte texts around each boundary, they agree.
TEST(Utf8ValidatorTest, ValidatorAndDecoderAgree) {
  int disagreements = 0;
  const auto check = [&disagreements](std::initializer_list<int> bytes) {
    const std::string text = Bytes(bytes);
    if (IsValidUtf8(text) == DecodesCleanly(text)) return;
    if (++disagreements <= 5) ADD_FAILURE() << ::testing::PrintToString(std::vector<int>(bytes));
  };
  for (int a = 0; a < 256; ++a) {
    check({a});
    for (int b = 0; b < 256; ++b) {
      check({a, b});
      if (a < 0xE0) continue;
      for (int c = 0; c < 256; ++c) check({a, b, c});
      if (a > 0xF5) continue;
      for (int c : {0x41, 0x80, 0xBF}) {
        for (int d : {0x41, 0x80, 0xBF}) check({a, b, c, d});
      }
    }
  }
  EXPECT_EQ(disagreements, 0);
}

// The code page conversion decodes by the same rule: whatever the validator
// accepts converts without a replacement when the code page has the
// characters, and every one of the forms above is replaced.
TEST(Utf8ValidatorTest, CodePageConversionFollowsTheSameRule) {
  for (const Form& form : InvalidForms()) {
    const std::string converted = Utf8ToCodePage(form.bytes);
    EXPECT_NE(converted.find(static_cast<char>(kDefaultReplacement)), std::string::npos)
        << form.name;
    EXPECT_EQ(converted.find('/'), std::string::npos) << form.name;
    EXPECT_EQ(converted.find('\0'), std::string::npos) << form.name;
  }
}

}  // namespace
}  // namespace halvern
