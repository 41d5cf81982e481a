#include "text/UTF8.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "text/UTF8Validator.h"

namespace halvern {

constexpr std::array<uint16_t, 256> CodePageTable = [] {
  std::array<uint16_t, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = static_cast<uint16_t>(b);
  constexpr uint16_t kRow80[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
  };
  std::copy(std::begin(kRow80), std::end(kRow80), table.begin() + 0x80);
  return table;
}();

namespace {

// Reverse of CodePageTable. Code points below 0x100 index a byte table
// directly; the 27 others (the punctuation and letters of 0x80-0x9F) are found
// by binary search in a sorted list.
struct ReverseTable {
  std::array<int16_t, 256> low{};
  std::array<std::pair<uint16_t, uint8_t>, 32> high{};
  size_t high_count = 0;

  ReverseTable() {
    low.fill(-1);
    for (int b = 255; b >= 0; --b) {
      uint16_t c = CodePageTable[b];
      if (c < 0x100) {
        low[c] = static_cast<int16_t>(b);
      } else {
        high[high_count++] = {c, static_cast<uint8_t>(b)};
      }
    }
    std::sort(high.begin(), high.begin() + high_count);
  }
};

const ReverseTable& Reverse() {
  static const ReverseTable table;
  return table;
}

// UTF-8 form of each byte of the code page: up to three bytes, padded with a
// zero to four so that a form is written with one store, then its length.
struct Utf8Form {
  uint8_t bytes[4];
  uint8_t length;
};

const std::array<Utf8Form, 256>& ForwardTable() {
  static const std::array<Utf8Form, 256> table = [] {
    std::array<Utf8Form, 256> forms{};
    for (int b = 0; b < 256; ++b) {
      uint16_t c = CodePageTable[b];
      Utf8Form& form = forms[b];
      if (c < 0x80) {
        form = {{static_cast<uint8_t>(c), 0, 0, 0}, 1};
      } else if (c < 0x800) {
        form = {
            {static_cast<uint8_t>(0xC0 | (c >> 6)), static_cast<uint8_t>(0x80 | (c & 0x3F)), 0, 0},
            2};
      } else {
        form = {
            {static_cast<uint8_t>(0xE0 | (c >> 12)), static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F)),
             static_cast<uint8_t>(0x80 | (c & 0x3F)), 0},
            3};
      }
    }
    return forms;
  }();
  return table;
}

// How many bytes two code page bytes grow by in UTF-8, for every pair: a
// word's UTF-8 size is four lookups. Built on first use (64 KiB).
const std::array<uint8_t, 65536>& PairGrowthTable() {
  static const auto table = [] {
    auto growth = std::make_unique<std::array<uint8_t, 65536>>();
    const auto& forms = ForwardTable();
    for (int pair = 0; pair < 65536; ++pair) {
      (*growth)[pair] =
          static_cast<uint8_t>(forms[pair & 0xFF].length + forms[pair >> 8].length - 2);
    }
    return growth;
  }();
  return *table;
}

}  // namespace

int CodePageByteOf(uint32_t code_point) {
  const ReverseTable& table = Reverse();
  if (code_point < 0x100) return table.low[code_point];
  auto first = table.high.begin();
  auto last = first + table.high_count;
  auto it = std::lower_bound(
      first, last, std::pair<uint16_t, uint8_t>{0, 0},
      [code_point](const auto& entry, const auto&) { return entry.first < code_point; });
  if (it != last && it->first == code_point) return it->second;
  return -1;
}

std::string Utf8ToCodePage(std::string_view text, uint8_t replacement) {
  std::string output(text.size(), '\0');  // never longer than the input
  auto* out = reinterpret_cast<uint8_t*>(output.data());
  const auto* const begin = reinterpret_cast<const uint8_t*>(text.data());
  const uint8_t* const end = begin + text.size();
  const uint8_t* p = begin;

  while (p < end) {
    size_t run = AsciiRun(p, end);
    std::memcpy(out, p, run);
    out += run;
    p += run;
    if (p == end) break;

    // Strict decoding: a sequence that is not UTF-8 (overlong, surrogate,
    // above U+10FFFF, cut off) is one replacement, never a character.
    const Utf8Character character = DecodeUtf8Character(text, static_cast<size_t>(p - begin));
    p += character.length;
    const int byte = character.code_point == kNotUtf8 ? -1 : CodePageByteOf(character.code_point);
    *out++ = byte < 0 ? replacement : static_cast<uint8_t>(byte);
  }
  output.resize(static_cast<size_t>(out - reinterpret_cast<uint8_t*>(output.data())));
  return output;
}

std::string Utf8ToCodePage(std::string_view text) {
  return Utf8ToCodePage(text, kDefaultReplacement);
}

namespace {

constexpr uint64_t kHighBits = 0x8080808080808080ull;

// Code page bytes converted per step of AppendCodePageToUtf8: their UTF-8,
// at most three bytes each, fits a buffer that stays in the first-level cache.
constexpr size_t kConversionStep = 4096;

// Writes the UTF-8 form of the bytes from `p` to `end` to `out`, which must
// have room for three bytes per input byte and one more; returns the end of
// what was written. Eight bytes at a time: a word of ASCII is copied whole,
// any other word goes through the table byte by byte.
uint8_t* ConvertCodePageToUtf8(const uint8_t* p, const uint8_t* const end, uint8_t* out) {
  const auto& forms = ForwardTable();
  const auto put = [&forms](uint8_t byte, uint8_t* at) {
    const Utf8Form& form = forms[byte];
    std::memcpy(at, form.bytes, sizeof form.bytes);
    return at + form.length;
  };
  for (; end - p >= 8; p += 8) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if ((word & kHighBits) == 0) {
      std::memcpy(out, p, sizeof word);
      out += sizeof word;
      continue;
    }
    for (int i = 0; i < 8; ++i) out = put(p[i], out);
  }
  for (; p < end; ++p) out = put(*p, out);
  return out;
}

}  // namespace

size_t Utf8SizeOfCodePage(std::string_view text) {
  const auto& forms = ForwardTable();
  const auto& pairs = PairGrowthTable();
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const uint8_t* const end = p + text.size();
  size_t size = text.size();
  for (; end - p >= 8; p += 8) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if ((word & kHighBits) == 0) continue;
    size += pairs[word & 0xFFFF] + pairs[(word >> 16) & 0xFFFF] + pairs[(word >> 32) & 0xFFFF] +
            pairs[word >> 48];
  }
  for (; p < end; ++p) size += forms[*p].length - 1u;
  return size;
}

size_t WriteCodePageAsUtf8(std::string_view text, char* out) {
  const auto* const begin = reinterpret_cast<const uint8_t*>(text.data());
  auto* const first = reinterpret_cast<uint8_t*>(out);
  return static_cast<size_t>(ConvertCodePageToUtf8(begin, begin + text.size(), first) - first);
}

std::string CodePageToUtf8(std::string_view text) {
  std::string output;
  AppendCodePageToUtf8(text, output);
  return output;
}

void AppendUtf8CodePoint(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void AppendUtf16CodePoint(std::u16string& out, uint32_t code_point) {
  if (code_point < 0x10000) {
    out += static_cast<char16_t>(code_point);
    return;
  }
  const uint32_t offset = code_point - 0x10000;
  out += static_cast<char16_t>(0xD800 + (offset >> 10));
  out += static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8CodePoint(out, c);
  }
  return out;
}

void AppendCodePageToUtf8(std::string_view text, std::string& out) {
  const auto* const begin = reinterpret_cast<const uint8_t*>(text.data());
  const size_t start = out.size();
  if (text.size() <= kConversionStep) {
    // A short text is converted in place: its room costs less to clear than
    // to count.
    out.resize(start + 3 * text.size() + 1);
    auto* const first = reinterpret_cast<uint8_t*>(out.data()) + start;
    out.resize(start + static_cast<size_t>(
                           ConvertCodePageToUtf8(begin, begin + text.size(), first) - first));
    return;
  }
  out.reserve(start + Utf8SizeOfCodePage(text));
  uint8_t step[3 * kConversionStep + 1];
  for (size_t at = 0; at < text.size(); at += kConversionStep) {
    const size_t count = std::min(kConversionStep, text.size() - at);
    const uint8_t* const written = ConvertCodePageToUtf8(begin + at, begin + at + count, step);
    out.append(reinterpret_cast<const char*>(step), static_cast<size_t>(written - step));
  }
}

}  // namespace halvern
