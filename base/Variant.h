#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "base/Exception.h"
#include "base/Object.h"

namespace halvern {

// The alternatives a Variant can hold, in the order of its tag.
enum class VariantType : uint8_t {
  kEmpty,
  kNull,
  kBoolean,
  kUInt8,
  kInt16,
  kInt32,
  kInt8,
  kUInt16,
  kUInt32,
  kInt64,
  kSingle,
  kDouble,
  kCurrency,
  kAnsiString,     // single-byte text in the local code page
  kUnicodeString,  // UTF-16 text
  kObject,         // untyped reference to an Object, not owned
};

// A value of the null alternative (distinct from the empty Variant).
struct VariantNull {
  friend bool operator==(VariantNull, VariantNull) = default;
};

// 64-bit fixed point with four decimals: Scaled is the value times 10000.
struct Currency {
  int64_t Scaled = 0;
  friend bool operator==(Currency, Currency) = default;
};

// A small tagged value. Copying copies the text it holds; an object reference
// is copied as a reference.
class Variant {
 public:
  Variant() = default;
  Variant(VariantNull v) : value_(v) {}
  Variant(bool v) : value_(v) {}
  Variant(uint8_t v) : value_(v) {}
  Variant(int16_t v) : value_(v) {}
  Variant(int32_t v) : value_(v) {}
  Variant(int8_t v) : value_(v) {}
  Variant(uint16_t v) : value_(v) {}
  Variant(uint32_t v) : value_(v) {}
  Variant(int64_t v) : value_(v) {}
  Variant(float v) : value_(v) {}
  Variant(double v) : value_(v) {}
  Variant(Currency v) : value_(v) {}
  Variant(std::string v) : value_(std::move(v)) {}
  Variant(const char* v) : value_(std::string(v)) {}
  Variant(std::u16string v) : value_(std::move(v)) {}
  Variant(const char16_t* v) : value_(std::u16string(v)) {}
  Variant(Object* v) : value_(v) {}

  static Variant Null() { return Variant(VariantNull{}); }

  VariantType Type() const { return static_cast<VariantType>(value_.index()); }
  bool IsEmpty() const { return Type() == VariantType::kEmpty; }
  bool IsNull() const { return Type() == VariantType::kNull; }

  template <class T>
  bool Is() const {
    return std::holds_alternative<T>(value_);
  }
  // The held value; the caller has checked the type (throws std::bad_variant_access otherwise).
  template <class T>
  const T& As() const {
    return std::get<T>(value_);
  }

  friend bool operator==(const Variant&, const Variant&) = default;

 private:
  std::variant<std::monostate, VariantNull, bool, uint8_t, int16_t, int32_t, int8_t, uint16_t,
               uint32_t, int64_t, float, double, Currency, std::string, std::u16string, Object*>
      value_;
};

// The value as single-byte text in the local code page: texts as they are
// (UTF-16 converted), whole numbers in decimal, floats in their shortest exact
// form with "." as decimal point, booleans as "True"/"False", the empty
// Variant as the empty text. Null and object references raise EVariantError.
std::string VarToAnsiString(const Variant& value);

// A name of each type for messages ("Null", "UnicodeString", ...).
const char* VariantTypeName(VariantType type);

// The failure of reading `value` as text when its type has no text form:
// "Could not convert variant of type (<type>) into type (String)".
EVariantError NotConvertibleToText(const Variant& value);

}  // namespace halvern
