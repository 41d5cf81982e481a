#include "text/UTF8Validator.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace halvern {

namespace {

// What a lead byte requires (RFC 3629, section 4): the character's length
// and the range of its second byte, which is where overlong forms, surrogates
// and code points above U+10FFFF are told apart. Length 0: never a lead byte.
struct LeadRule {
  uint8_t length;
  uint8_t low;
  uint8_t high;
};

constexpr LeadRule RuleFor(unsigned b) {
  if (b < 0x80) return {1, 0, 0};
  if (b < 0xC2) return {0, 0, 0};  // continuation bytes, and C0/C1 (overlong)
  if (b < 0xE0) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};  // below U+0800: overlong
  if (b == 0xED) return {3, 0x80, 0x9F};  // U+D800..U+DFFF: surrogates
  if (b < 0xF0) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};  // below U+10000: overlong
  if (b < 0xF4) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};  // above U+10FFFF
  return {0, 0, 0};
}

constexpr std::array<LeadRule, 256> kLeadRules = [] {
  std::array<LeadRule, 256> rules{};
  for (unsigned b = 0; b < 256; ++b) rules[b] = RuleFor(b);
  return rules;
}();

constexpr bool IsContinuation(uint8_t b) {
  return (b & 0xC0) == 0x80;
}

// The bytes a sequence that is not UTF-8 takes, as Utf8Character says.
size_t BrokenLength(const uint8_t* p, size_t left) {
  const int ones = std::countl_one(p[0]);
  const size_t announced = ones == 0 || ones == 8 ? 1 : static_cast<size_t>(ones);
  size_t length = 1;
  while (length < announced && length < left && IsContinuation(p[length])) ++length;
  return length;
}

}  // namespace

Utf8Character DecodeUtf8Character(std::string_view text, size_t at) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data()) + at;
  const size_t left = text.size() - at;
  const LeadRule rule = kLeadRules[p[0]];
  if (rule.length == 1) return {p[0], 1};
  if (rule.length != 0 && left >= rule.length && p[1] >= rule.low && p[1] <= rule.high) {
    uint32_t code_point = p[0] & (0x7Fu >> rule.length);
    size_t k = 1;
    for (; k < rule.length && IsContinuation(p[k]); ++k)
      code_point = code_point << 6 | (p[k] & 0x3Fu);
    if (k == rule.length) return {code_point, rule.length};
  }
  return {kNotUtf8, BrokenLength(p, left)};
}

size_t AsciiRun(const uint8_t* begin, const uint8_t* end) {
  const uint8_t* p = begin;
#if defined(__SSE2__)
  // Sixteen bytes a step where every x86-64 processor can: the sign bits of
  // a vector are the high bits of its bytes.
  while (end - p >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (_mm_movemask_epi8(block) != 0) break;
    p += 16;
  }
#endif
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    if (word & 0x8080808080808080ull) break;
    p += 8;
  }
  while (p < end && *p < 0x80) ++p;
  return static_cast<size_t>(p - begin);
}

bool IsValidUtf8(std::string_view text) {
  Utf8Validator validator;
  return validator.Add(text) && validator.Complete();
}

bool Utf8Validator::Add(std::string_view piece) {
  if (!valid_) return false;
  const auto* const begin = reinterpret_cast<const uint8_t*>(piece.data());
  const uint8_t* const end = begin + piece.size();
  const uint8_t* p = begin;
  while (p < end) {
    if (needed_ == 0) {
      p += AsciiRun(p, end);
      if (p == end) break;
      const LeadRule rule = kLeadRules[*p];
      if (rule.length == 0) return Fail(checked_ + static_cast<uint64_t>(p - begin));
      needed_ = rule.length - 1;
      low_ = rule.low;
      high_ = rule.high;
      ++p;
      continue;
    }
    if (*p < low_ || *p > high_) return Fail(checked_ + static_cast<uint64_t>(p - begin));
    --needed_;
    low_ = 0x80;
    high_ = 0xBF;
    ++p;
  }
  checked_ += piece.size();
  return true;
}

bool Utf8Validator::Fail(uint64_t at) {
  valid_ = false;
  checked_ = at;
  return false;
}

}  // namespace halvern
