#include "text/IntegerText.h"

namespace halvern {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

namespace {

// The value of a digit in `base` (10 or 16), or -1.
int DigitValue(char c, int base) {
  if (base == 16) return HexDigitValue(c);
  return c >= '0' && c <= '9' ? c - '0' : -1;
}

// The value of one or more digits in `base`, when it is at most `limit`.
std::optional<uint32_t> DigitsValue(std::string_view digits, int base, uint32_t limit) {
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : digits) {
    const int digit = DigitValue(c, base);
    if (digit < 0) return std::nullopt;
    value = value * base + digit;
    if (value > limit) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// Takes a leading "+" or "-" off `text`; true for "-".
bool TakeSign(std::string_view& text) {
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  return negative;
}

// The magnitude with its sign, as the bits of a 32-bit integer.
int32_t Signed(uint32_t magnitude, bool negative) {
  return static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
}

// Decimal digits (the sign already taken) as a 32-bit integer.
std::optional<int32_t> SignedDecimal(std::string_view digits, bool negative) {
  const std::optional<uint32_t> magnitude =
      DigitsValue(digits, 10, negative ? 0x80000000u : 0x7FFFFFFFu);
  if (!magnitude) return std::nullopt;
  return Signed(*magnitude, negative);
}

}  // namespace

std::optional<uint32_t> DecimalDigitsValue(std::string_view digits, uint32_t max) {
  return DigitsValue(digits, 10, max);
}

std::optional<uint16_t> ServerPortNumber(std::string_view digits) {
  constexpr size_t kMostDigits = 5;
  const std::optional<uint32_t> port = DigitsValue(digits, 10, 65535);
  if (digits.size() > kMostDigits || !port || *port == 0) return std::nullopt;
  return static_cast<uint16_t>(*port);
}

std::optional<int32_t> DecimalToInt32(std::string_view text) {
  const bool negative = TakeSign(text);
  return SignedDecimal(text, negative);
}

std::optional<int32_t> TextToInt32(std::string_view text) {
  const bool negative = TakeSign(text);
  if (text.starts_with('$')) {
    text.remove_prefix(1);
  } else if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
  } else {
    return SignedDecimal(text, negative);
  }
  const std::optional<uint32_t> bits = DigitsValue(text, 16, 0xFFFFFFFFu);
  if (!bits) return std::nullopt;
  return Signed(*bits, negative);
}

}  // namespace halvern
