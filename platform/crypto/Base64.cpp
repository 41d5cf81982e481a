#include "platform/crypto/Crypto.h"

#include <array>
#include <string>

#include "base/Format.h"

// x86 processors decode sixteen characters a step with SSSE3 when they have
// it (checked at run time); every other build takes the table.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define HALVERN_BASE64_SSSE3 1
#include <immintrin.h>
#else
#define HALVERN_BASE64_SSSE3 0
#endif

namespace halvern::platform {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kNotInAlphabet = -1;

// The 6-bit value of each byte, or kNotInAlphabet.
constexpr std::array<int8_t, 256> kSextets = [] {
  std::array<int8_t, 256> table{};
  table.fill(kNotInAlphabet);
  for (size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  }
  return table;
}();

// The fast path's tables: a character's sextet already shifted to its place
// in the 24 bits of its group, so that a group is four loads ORed together.
// A byte outside the alphabet sets bit 24 in every table, which no valid
// group reaches.
constexpr uint32_t kInvalidBit = 1u << 24;

constexpr std::array<uint32_t, 256> ShiftedSextets(int shift) {
  std::array<uint32_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const int sextet = kSextets[c];
    table[c] = sextet == kNotInAlphabet ? kInvalidBit : static_cast<uint32_t>(sextet) << shift;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kFirst = ShiftedSextets(18);
constexpr std::array<uint32_t, 256> kSecond = ShiftedSextets(12);
constexpr std::array<uint32_t, 256> kThird = ShiftedSextets(6);
constexpr std::array<uint32_t, 256> kFourth = ShiftedSextets(0);

[[noreturn]] void Malformed(std::string_view reason, size_t at) {
  throw EBase64Error(
      Format("Invalid base64 text: %s at position %d", {reason, static_cast<int64_t>(at)}));
}

// Decodes one group of four characters (the last one may hold padding) and
// appends its bytes, checking each character in turn so that a fault is
// reported at the first character that shows it. `last` tells whether
// padding may appear.
void DecodeGroup(std::string_view text, size_t at, bool last, std::string& out) {
  int sextets[4];
  int padding = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = text[at + i];
    if (c == '=' && last && i >= 2) {
      ++padding;
      sextets[i] = 0;
      continue;
    }
    if (padding > 0) Malformed("character after padding", at + i);
    sextets[i] = kSextets[static_cast<uint8_t>(c)];
    if (sextets[i] == kNotInAlphabet) Malformed("character outside the alphabet", at + i);
  }
  const uint32_t bits = (sextets[0] << 18) | (sextets[1] << 12) | (sextets[2] << 6) | sextets[3];
  // Bits that padding leaves over must be zero, or two texts would give the same bytes.
  if ((padding == 1 && (bits & 0xFF) != 0) || (padding == 2 && (bits & 0xFFFF) != 0)) {
    Malformed("non-zero bits before padding", at);
  }
  out.push_back(static_cast<char>(bits >> 16));
  if (padding < 2) out.push_back(static_cast<char>((bits >> 8) & 0xFF));
  if (padding < 1) out.push_back(static_cast<char>(bits & 0xFF));
}

// Groups decoded per block: the block's bytes go through a buffer that stays
// in the first-level cache and are appended to the output at once, so the
// output is written once and never zero-filled first.
constexpr size_t kBlockGroups = 1024;
// The vector path stores 16 bytes for every 12 it decodes.
constexpr size_t kBlockSlack = 4;

// Decodes whole groups without padding, `text` holding a multiple of four
// characters; writes 3 bytes per group to `out`. False when a character is
// outside the alphabet: the caller then finds it group by group.
bool DecodeBlock(const uint8_t* text, size_t groups, uint8_t* out) {
  uint32_t faults = 0;
  for (size_t g = 0; g < groups; ++g, text += 4, out += 3) {
    const uint32_t bits = kFirst[text[0]] | kSecond[text[1]] | kThird[text[2]] | kFourth[text[3]];
    faults |= bits;
    out[0] = static_cast<uint8_t>(bits >> 16);
    out[1] = static_cast<uint8_t>(bits >> 8);
    out[2] = static_cast<uint8_t>(bits);
  }
  return (faults & kInvalidBit) == 0;
}

#if HALVERN_BASE64_SSSE3
// The same, sixteen characters at a time where the processor has SSSE3:
// each character is classed by its two nibbles (a table per nibble, whose
// bits name the classes that nibble rules out: a character is outside the
// alphabet when its nibbles rule out a common class), moved to its sextet by
// an offset chosen by its high nibble ("/" shares its nibble with "+"), and
// the sextets are packed four to three bytes by two multiply-adds and a
// shuffle. The groups that do not fill sixteen characters take the table.
__attribute__((target("ssse3"))) bool DecodeBlockSsse3(const uint8_t* text, size_t groups,
                                                       uint8_t* out) {
  const __m128i invalid_by_low = _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                               0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m128i class_by_high = _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10,
                                              0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m128i offset_by_high =
      _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i slash = _mm_set1_epi8('/');
  const __m128i pairs = _mm_set1_epi32(0x01400140);  // a << 6 | b in 16 bits
  const __m128i quads = _mm_set1_epi32(0x00011000);  // ab << 12 | cd in 32 bits
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  size_t g = 0;
  for (; g + 4 <= groups; g += 4, text += 16, out += 12) {
    const __m128i characters = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
    const __m128i high = _mm_and_si128(_mm_srli_epi32(characters, 4), nibble);
    const __m128i low = _mm_and_si128(characters, nibble);
    const __m128i clash =
        _mm_and_si128(_mm_shuffle_epi8(invalid_by_low, low), _mm_shuffle_epi8(class_by_high, high));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(clash, _mm_setzero_si128())) != 0xFFFF) return false;
    const __m128i is_slash = _mm_cmpeq_epi8(characters, slash);
    const __m128i offset = _mm_shuffle_epi8(offset_by_high, _mm_add_epi8(high, is_slash));
    const __m128i sextets = _mm_add_epi8(characters, offset);
    const __m128i bits = _mm_madd_epi16(_mm_maddubs_epi16(sextets, pairs), quads);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(bits, order));
  }
  return DecodeBlock(text, groups - g, out);
}

bool HasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

// The block decoder this processor runs best.
bool DecodeBlockFast(const uint8_t* text, size_t groups, uint8_t* out) {
#if HALVERN_BASE64_SSSE3
  if (HasSsse3()) return DecodeBlockSsse3(text, groups, out);
#endif
  return DecodeBlock(text, groups, out);
}

}  // namespace

std::string EncodeBase64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t bits = (static_cast<uint8_t>(bytes[i]) << 16) |
                          (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                          static_cast<uint8_t>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(bits >> shift) & 0x3F]);
  }
  const size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  uint32_t bits = static_cast<uint8_t>(bytes[i]) << 16;
  if (rest == 2) bits |= static_cast<uint8_t>(bytes[i + 1]) << 8;
  out.push_back(kAlphabet[(bits >> 18) & 0x3F]);
  out.push_back(kAlphabet[(bits >> 12) & 0x3F]);
  out.push_back(rest == 2 ? kAlphabet[(bits >> 6) & 0x3F] : '=');
  out.push_back('=');
  return out;
}

// Strict: only the standard alphabet, whole groups of four, "=" only as the
// padding of the last group, no line breaks or blanks. Every group but the
// last goes through the fast path a block at a time; a block with a fault is
// decoded again group by group, which raises at the first faulty character.
std::string DecodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) {
    throw EBase64Error(Format("Invalid base64 text: length %d is not a multiple of 4",
                              {static_cast<int64_t>(text.size())}));
  }
  std::string out;
  if (text.empty()) return out;
  out.reserve(text.size() / 4 * 3);
  const auto* const characters = reinterpret_cast<const uint8_t*>(text.data());
  const size_t unpadded_groups = text.size() / 4 - 1;
  uint8_t block[kBlockGroups * 3 + kBlockSlack];
  for (size_t group = 0; group < unpadded_groups;) {
    const size_t count = std::min(kBlockGroups, unpadded_groups - group);
    if (DecodeBlockFast(characters + 4 * group, count, block)) {
      out.append(reinterpret_cast<const char*>(block), 3 * count);
    } else {
      for (size_t k = 0; k < count; ++k) DecodeGroup(text, 4 * (group + k), false, out);
    }
    group += count;
  }
  DecodeGroup(text, text.size() - 4, true, out);
  return out;
}

}  // namespace halvern::platform
