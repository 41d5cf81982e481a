/*
 * Writes integers as decimal digits, into a caller's buffer or a new string. The digit count is
 * worked out first, as it fixes where the last digit goes; the digits are then filled in from
 * right to left. Larger values are split into groups of eight digits, so that the digit loops work
 * on 32-bit numbers. The sign travels as a flag beside an unsigned magnitude.
 */
#include "json/FastInt64.h"

namespace halvern {

namespace {

// "00" "01" ... "99": two digits per table entry.
constexpr char kDigitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Zero counts as one digit, matching the single '0' that PutDigits32 writes for it.
int DigitCount32(uint32_t v) {
  if (v < 10) return 1;
  if (v < 100) return 2;
  if (v < 1000) return 3;
  if (v < 10000) return 4;
  if (v < 100000) return 5;
  if (v < 1000000) return 6;
  if (v < 10000000) return 7;
  if (v < 100000000) return 8;
  if (v < 1000000000) return 9;
  return 10;
}

// Fills `end - count .. end` with the digits of v, two at a time from the
// last pair towards the first.
void PutDigits32(uint32_t v, char* end) {
  // For 12345 this writes "45" and then "23", and the leftover 1 is written as a single digit
  // below.
  while (v >= 100) {
    const uint32_t pair = (v % 100) * 2;
    v /= 100;
    end -= 2;
    end[0] = kDigitPairs[pair];
    end[1] = kDigitPairs[pair + 1];
  }
  if (v >= 10) {
    end -= 2;
    end[0] = kDigitPairs[v * 2];
    end[1] = kDigitPairs[v * 2 + 1];
  } else {
    *--end = static_cast<char>('0' + v);
  }
}

// Exactly eight digits, leading zeros kept.
void PutEightDigits(uint32_t v, char* end) {
  // Always four rounds, even once v is zero: 42 becomes "00000042", as a group behind other digits
  // must.
  for (int i = 0; i < 4; ++i) {
    const uint32_t pair = (v % 100) * 2;
    v /= 100;
    end -= 2;
    end[0] = kDigitPairs[pair];
    end[1] = kDigitPairs[pair + 1];
  }
}

// The buffer needs room for the sign and all digits; no zero byte is written after them.
size_t WriteUInt32(uint32_t magnitude, bool negative, char* out) {
  const int count = DigitCount32(magnitude) + (negative ? 1 : 0);
  if (negative) out[0] = '-';
  PutDigits32(magnitude, out + count);
  return static_cast<size_t>(count);
}

size_t WriteUInt64(uint64_t magnitude, bool negative, char* out) {
  if (magnitude < (uint64_t{1} << 31)) {
    return WriteUInt32(static_cast<uint32_t>(magnitude), negative, out);
  }
  // Groups of eight digits from the right; the head holds the rest (at most
  // four digits, as 2^64 has twenty).
  constexpr uint64_t kEight = 100000000;
  const uint32_t low = static_cast<uint32_t>(magnitude % kEight);
  uint64_t rest = magnitude / kEight;
  // Up to sixteen digits, two parts are enough: 12345678901 has low 45678901 and rest 123, so the
  // count is 3 + 8 = 11.
  if (rest < kEight) {
    const int head_digits = DigitCount32(static_cast<uint32_t>(rest));
    const int count = head_digits + 8 + (negative ? 1 : 0);
    if (negative) out[0] = '-';
    PutEightDigits(low, out + count);
    PutDigits32(static_cast<uint32_t>(rest), out + count - 8);
    return static_cast<size_t>(count);
  }
  // The largest uint64_t, 18446744073709551615, splits into head 1844, middle 67440737 and low
  // 9551615, which is padded to "09551615".
  const uint32_t middle = static_cast<uint32_t>(rest % kEight);
  const uint32_t head = static_cast<uint32_t>(rest / kEight);
  const int count = DigitCount32(head) + 16 + (negative ? 1 : 0);
  if (negative) out[0] = '-';
  PutEightDigits(low, out + count);
  PutEightDigits(middle, out + count - 8);
  PutDigits32(head, out + count - 16);
  return static_cast<size_t>(count);
}

// Subtracting from zero as unsigned also works for the lowest int64_t, which has no positive
// counterpart.
uint64_t Magnitude(int64_t value) {
  return value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

}  // namespace

size_t WriteInt64(int64_t value, char* out) {
  return WriteUInt64(Magnitude(value), value < 0, out);
}

std::string FormatInt32(int32_t value) {
  const uint32_t magnitude =
      value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  const int count = DigitCount32(magnitude) + (value < 0 ? 1 : 0);
  // The string gets its exact final length first, and the digits are written straight into it.
  std::string text(static_cast<size_t>(count), '\0');
  WriteUInt32(magnitude, value < 0, text.data());
  return text;
}

std::string FormatInt64(int64_t value) {
  // Below 2^31 the cast to int32_t keeps the value. -2147483648 would fit too, but its magnitude
  // is exactly 2^31, so it takes the longer way with the same result.
  if (Magnitude(value) < (uint64_t{1} << 31)) return FormatInt32(static_cast<int32_t>(value));
  char digits[kMaxInt64Chars];
  // WriteInt64 fills the buffer before the string is built from it, and its return value gives the
  // length.
  return std::string(digits, WriteInt64(value, digits));
}

}  // namespace halvern
