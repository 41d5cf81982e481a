#include "json/JSONWriter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "json/FastInt64.h"
#include "json/JSON.h"
#include "text/SystemCodePage.h"

namespace halvern {

// ---------------------------------------------------------------------------
// TJSONbuffer

TJSONbuffer::TJSONbuffer() {
  Grow();
}

void TJSONbuffer::Grow() {
  FCapacity += kCapacityStep;
  if (FCapacity <= FStorageSize) return;
  // The storage itself doubles, so that a long text is not copied once per
  // 50000-byte step.
  const size_t size = std::max(FCapacity, 2 * FStorageSize);
  auto storage = std::make_unique_for_overwrite<char[]>(size);
  if (FPosition != 0) std::memcpy(storage.get(), FStorage.get(), FPosition);
  FStorage = std::move(storage);
  FStorageSize = size;
}

void TJSONbuffer::PutTextGrowing(std::string_view text) {
  while (!text.empty()) {
    if (FPosition == FCapacity) Grow();
    const size_t count = std::min(text.size(), FCapacity - FPosition);
    std::memcpy(FStorage.get() + FPosition, text.data(), count);
    FPosition += count;
    text.remove_prefix(count);
  }
}

char* TJSONbuffer::Reserve(size_t count) {
  while (FCapacity - FPosition < count) Grow();
  return FStorage.get() + FPosition;
}

std::string TJSONbuffer::Take() {
  std::string text(FStorage.get(), FPosition);
  FPosition = 0;
  return text;
}

// ---------------------------------------------------------------------------
// Strings

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Writes one code unit as JSON string content; returns the bytes written (at
// most 6).
inline size_t PutUnit(uint32_t unit, char* out) {
  if (unit >= 0x20 && unit <= 0x7E) {
    if (unit == '"' || unit == '/' || unit == '\\') {
      out[0] = '\\';
      out[1] = static_cast<char>(unit);
      return 2;
    }
    out[0] = static_cast<char>(unit);
    return 1;
  }
  char letter = 0;
  switch (unit) {
    case 0x08:
      letter = 'b';
      break;
    case 0x09:
      letter = 't';
      break;
    case 0x0A:
      letter = 'n';
      break;
    case 0x0C:
      letter = 'f';
      break;
    case 0x0D:
      letter = 'r';
      break;
    default:
      break;
  }
  if (letter != 0) {
    out[0] = '\\';
    out[1] = letter;
    return 2;
  }
  out[0] = '\\';
  out[1] = 'u';
  out[2] = kHexDigits[(unit >> 12) & 0xF];
  out[3] = kHexDigits[(unit >> 8) & 0xF];
  out[4] = kHexDigits[(unit >> 4) & 0xF];
  out[5] = kHexDigits[unit & 0xF];
  return 6;
}

template <class Units, class UnitOf>
void PutQuoted(TJSONbuffer& buffer, const Units& text, UnitOf unit_of) {
  char* out = buffer.Reserve(text.size() * 6 + 2);
  char* const begin = out;
  *out++ = '"';
  for (auto c : text) out += PutUnit(unit_of(c), out);
  *out++ = '"';
  buffer.Advance(static_cast<size_t>(out - begin));
}

// The UTF-16 code unit of each single-byte character, so that member names
// (held as single-byte text) are written without converting each one first.
const std::array<char16_t, 256>& AnsiUnits() {
  static const std::array<char16_t, 256> units = [] {
    std::string bytes(256, '\0');
    for (int i = 0; i < 256; ++i) bytes[i] = static_cast<char>(i);
    const std::u16string converted = AnsiToUnicode(bytes);
    std::array<char16_t, 256> table{};
    std::copy(converted.begin(), converted.end(), table.begin());
    return table;
  }();
  return units;
}

// The same as PutString of AnsiToUnicode(text).
void PutAnsiString(TJSONbuffer& buffer, std::string_view text) {
  const std::array<char16_t, 256>& units = AnsiUnits();
  PutQuoted(buffer, text, [&units](char c) { return units[static_cast<uint8_t>(c)]; });
}

}  // namespace

void PutString(TJSONbuffer& buffer, std::u16string_view text) {
  PutQuoted(buffer, text, [](char16_t c) { return static_cast<uint32_t>(c); });
}

// ---------------------------------------------------------------------------
// Floats

namespace {

// The largest doubles (from 1.797693134862315E308 up) round to
// 1.79769313486232E308, which lies beyond the double range and so would not
// read back. They are written rounded down instead, so that every float text
// the writer produces reads back as a double.
void ClampToLargestReadable(char* digits, int exponent) {
  constexpr char kTooLarge[] = "179769313486232";
  if (exponent == 308 && std::memcmp(digits, kTooLarge, 15) == 0) digits[14] = '1';
}

// The digits and decimal exponent of a text d.ddd...e[+-]x written by to_chars
// in scientific form.
void ScientificDigits(const char* text, const char* end, char* digits, int& exponent) {
  const char* p = text;
  for (; p != end && *p != 'e'; ++p) {
    if (*p != '.') *digits++ = *p;
  }
  ++p;  // the 'e'
  if (*p == '+') ++p;
  std::from_chars(p, end, exponent);
}

using uint128 = unsigned __int128;

// 10^0 .. 10^22; 2^53 * 10^22 still fits 128 bits.
constexpr std::array<uint128, 23> kPowersOfTen = [] {
  std::array<uint128, 23> powers{};
  uint128 power = 1;
  for (uint128& entry : powers) {
    entry = power;
    power *= 10;
  }
  return powers;
}();

constexpr char kDigitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the last 2 * `pairs` digits of `value` (leading zeros kept) so that
// they end just before `end`.
void PutDigitPairs(uint32_t value, int pairs, char* end) {
  for (int i = 0; i < pairs; ++i, value /= 100) {
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * (value % 100), 2);
  }
}

// The common case in exact integer arithmetic, several times faster than
// to_chars with a precision: a double m / 2^shift from 1E-8 to below 1E15,
// scaled by 10^(14 - x) (x its decimal exponent) and divided by 2^shift with
// the remainder, rounded to nearest (an exact half to even). Returns false
// outside that range.
bool FifteenDigitsInIntegers(double magnitude, char* digits, int& exponent) {
  if (!(magnitude >= 1e-8 && magnitude < 1e15)) return false;
  uint64_t bits = 0;
  std::memcpy(&bits, &magnitude, sizeof bits);
  const int biased_exponent = static_cast<int>(bits >> 52);  // the sign bit is clear
  const uint64_t mantissa = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
  const int shift = 1075 - biased_exponent;  // magnitude = mantissa / 2^shift, shift 3 .. 80
  int x = static_cast<int>(std::floor((biased_exponent - 1023) * 0.30102999566398120));
  for (;;) {
    const int scale = 14 - x;
    if (scale < 0 || scale > 22) return false;
    const uint128 scaled = static_cast<uint128>(mantissa) * kPowersOfTen[scale];
    uint128 value = scaled >> shift;
    if (value < kPowersOfTen[14]) {
      --x;
      continue;
    }
    if (value >= kPowersOfTen[15]) {
      ++x;
      continue;
    }
    const uint128 rest = scaled - (value << shift);
    const uint128 half = static_cast<uint128>(1) << (shift - 1);
    if (rest > half || (rest == half && (value & 1) != 0)) ++value;
    if (value == kPowersOfTen[15]) {
      value = kPowersOfTen[14];
      ++x;
    }
    const auto number = static_cast<uint64_t>(value);
    PutDigitPairs(static_cast<uint32_t>(number % 100000000), 4, digits + 15);
    const auto head = static_cast<uint32_t>(number / 100000000);  // seven digits
    PutDigitPairs(head / 10, 3, digits + 6);
    digits[6] = static_cast<char>('0' + head % 10);
    exponent = x;
    return true;
  }
}

// The digits of `magnitude` correctly rounded to 15 significant ones.
void FifteenDigits(double magnitude, char* digits, int& exponent) {
  if (FifteenDigitsInIntegers(magnitude, digits, exponent)) return;
  char text[32];
  const char* end =
      std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific, 14).ptr;
  ScientificDigits(text, end, digits, exponent);
}

}  // namespace

size_t WriteFloat(double value, char* out) {
  char* p = out;
  if (std::isnan(value)) {
    std::memcpy(p, "NAN", 3);
    return 3;
  }
  if (std::isinf(value)) {
    if (value < 0) *p++ = '-';
    std::memcpy(p, "INF", 3);
    return static_cast<size_t>(p - out) + 3;
  }
  // The 15 significant digits, correctly rounded, as d1.d2...d15 x 10^exponent.
  char digits[15];
  int exponent = 0;
  FifteenDigits(std::fabs(value), digits, exponent);
  int count = 15;
  while (count > 0 && digits[count - 1] == '0') --count;
  if (count == 0) {  // zero, also negative zero
    *p = '0';
    return 1;
  }
  ClampToLargestReadable(digits, exponent);
  const int e = exponent + 1;  // value = 0.d1d2... x 10^e
  if (value < 0) *p++ = '-';
  if (e >= -3 && e <= 15) {
    if (e <= 0) {
      *p++ = '0';
      *p++ = '.';
      for (int i = 0; i < -e; ++i) *p++ = '0';
      std::memcpy(p, digits, count);
      p += count;
    } else {
      for (int i = 0; i < e; ++i) *p++ = i < count ? digits[i] : '0';
      if (count > e) {
        *p++ = '.';
        std::memcpy(p, digits + e, count - e);
        p += count - e;
      }
    }
  } else {
    *p++ = digits[0];
    if (count > 1) {
      *p++ = '.';
      std::memcpy(p, digits + 1, count - 1);
      p += count - 1;
    }
    *p++ = 'E';
    p = std::to_chars(p, p + 8, e - 1).ptr;
  }
  return static_cast<size_t>(p - out);
}

std::string FloatText(double value) {
  char text[kMaxFloatChars];
  return std::string(text, WriteFloat(value, text));
}

// ---------------------------------------------------------------------------
// Nodes

std::string TJSONbase::Text() const {
  TJSONbuffer buffer;
  WriteTo(buffer);
  return buffer.Take();
}

void TJSONbase::WriteTo(TJSONbuffer& buffer) const {
  switch (FKind) {
    case TJSONkind::jkNull:
      buffer.PutText("null");
      return;
    case TJSONkind::jkBoolean:
      buffer.PutText(FValue.As<bool>() ? "true" : "false");
      return;
    case TJSONkind::jkInteger:
      buffer.Advance(WriteInt64(FValue.As<int32_t>(), buffer.Reserve(kMaxInt64Chars)));
      return;
    case TJSONkind::jkFloat:
      buffer.Advance(WriteFloat(FValue.As<double>(), buffer.Reserve(kMaxFloatChars)));
      return;
    case TJSONkind::jkString:
      PutString(buffer, FValue.As<std::u16string>());
      return;
    case TJSONkind::jkList:
    case TJSONkind::jkObject:
      break;
  }
  throw TJSONError("Unsupported data type in TJSONbase.Text");
}

void TJSONlist::WriteTo(TJSONbuffer& buffer) const {
  buffer.PutChar('[');
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (i != 0) buffer.PutChar(',');
    FItems[i]->WriteTo(buffer);
  }
  buffer.PutChar(']');
}

void TJSONobject::WriteTo(TJSONbuffer& buffer) const {
  buffer.PutChar('{');
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (i != 0) buffer.PutChar(',');
    PutAnsiString(buffer, FNames[i]);
    buffer.PutChar(':');
    FItems[i]->WriteTo(buffer);
  }
  buffer.PutChar('}');
}

}  // namespace halvern
