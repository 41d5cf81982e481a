/*
 * Turns a Variant into text by switching on its type tag and reading the matching alternative.
 * Numbers go through one to_chars helper, currency through its own fixed point formatting, and
 * UTF-16 text through the code page conversion. Types without a text form leave the switch and end
 * in an EVariantError that names them.
 */
#include "base/Variant.h"

#include <charconv>

#include "base/Exception.h"
#include "base/Format.h"
#include "text/SystemCodePage.h"

namespace halvern {

namespace {

// Without a format or precision, to_chars writes a float or double in the shortest form that reads
// back as the same value, and ignores the locale. The 8-bit integer types come out as numbers, not
// as characters.
template <class T>
std::string NumberText(T number) {
  char digits[64];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, number);
  return std::string(digits, end);
}

std::string CurrencyText(Currency value) {
  // Whole part, then up to four decimals without trailing zeros.
  const bool negative = value.Scaled < 0;
  // Negating as unsigned is defined even for the lowest int64_t, whose magnitude does not fit the
  // signed type.
  const uint64_t magnitude =
      negative ? 0 - static_cast<uint64_t>(value.Scaled) : static_cast<uint64_t>(value.Scaled);
  std::string text = NumberText(magnitude / 10000);
  // The sign comes from the flag because the whole part may be zero: -5000 gives "-0.5".
  if (negative) text.insert(text.begin(), '-');
  uint64_t fraction = magnitude % 10000;
  if (fraction != 0) {
    // Adding 10000 keeps the leading zeros: a fraction of 500 becomes "10500", then "0500", and
    // "05" once the trailing zeros are gone.
    std::string decimals = NumberText(fraction + 10000).substr(1);
    decimals.erase(decimals.find_last_not_of('0') + 1);
    text += '.';
    text += decimals;
  }
  return text;
}

}  // namespace

const char* VariantTypeName(VariantType type) {
  // The tag is the index here, so the names must stay in the order of VariantType.
  static constexpr const char* kNames[] = {"Empty",    "Null",       "Boolean",       "Byte",
                                           "SmallInt", "Integer",    "ShortInt",      "Word",
                                           "Cardinal", "Int64",      "Single",        "Double",
                                           "Currency", "AnsiString", "UnicodeString", "Object"};
  return kNames[static_cast<size_t>(type)];
}

std::string VarToAnsiString(const Variant& value) {
  switch (value.Type()) {
    case VariantType::kEmpty:
      return {};
    case VariantType::kBoolean:
      return value.As<bool>() ? "True" : "False";
    case VariantType::kUInt8:
      return NumberText(value.As<uint8_t>());
    case VariantType::kInt16:
      return NumberText(value.As<int16_t>());
    case VariantType::kInt32:
      return NumberText(value.As<int32_t>());
    case VariantType::kInt8:
      return NumberText(value.As<int8_t>());
    case VariantType::kUInt16:
      return NumberText(value.As<uint16_t>());
    case VariantType::kUInt32:
      return NumberText(value.As<uint32_t>());
    case VariantType::kInt64:
      return NumberText(value.As<int64_t>());
    case VariantType::kSingle:
      return NumberText(value.As<float>());
    case VariantType::kDouble:
      return NumberText(value.As<double>());
    case VariantType::kCurrency:
      return CurrencyText(value.As<Currency>());
    case VariantType::kAnsiString:
      return value.As<std::string>();
    case VariantType::kUnicodeString:
      return UnicodeToAnsi(value.As<std::u16string>());
    case VariantType::kNull:
    case VariantType::kObject:
      break;
  }
  throw NotConvertibleToText(value);
}

EVariantError NotConvertibleToText(const Variant& value) {
  return EVariantError(Format("Could not convert variant of type (%s) into type (String)",
                              {VariantTypeName(value.Type())}));
}

}  // namespace halvern
