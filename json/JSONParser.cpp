#include "json/JSONParser.h"

#include <array>
#include <charconv>
#include <cstring>

#include "base/Format.h"
#include "text/IntegerText.h"
#include "text/SystemCodePage.h"

namespace halvern {

namespace {

constexpr std::string_view kUnexpected = "Unexpected character at position %d - %.20s";
constexpr std::string_view kEmptyElement = "Empty element at position %d";
constexpr std::string_view kMissingBracket = "Missing closing bracket for array";
constexpr std::string_view kUnterminated = "Unterminated string at position %d";
constexpr std::string_view kMissingColon =
    "Missing property name/value delimiter (:) at position %d";
constexpr std::string_view kMissingValue = "Missing property value at position %d";
constexpr std::string_view kMissingFraction =
    "Missing fractional part of a floating-point number at position %d";
constexpr std::string_view kBadExponent = "Exponent of the number is not integer at position %d";
constexpr std::string_view kUnquotedName = "Unquoted property name at position %d";
constexpr std::string_view kEmptyName = "Empty property name at position %d";
constexpr std::string_view kControlChar = "Control character (%d) encountered at position %d in %s";
constexpr std::string_view kBadEscape = "Unrecognized escape sequence at position %d in \"%s\"";
constexpr std::string_view kBadUnicode = "Invalid UNICODE escape sequence at position %d in \"%s\"";
constexpr std::string_view kTooDeep =
    "Arrays and objects nested deeper than 1000 levels at position %d";

// Bytes that end the plain run of a string: the quote, the backslash, control
// bytes and the zero byte that ends the text.
constexpr std::array<bool, 256> kStringSpecial = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 32; ++c) table[c] = true;
  table['"'] = true;
  table['\\'] = true;
  return table;
}();

inline bool IsWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
inline bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
inline char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Each byte becomes the code unit of the same value.
void Widen(std::string_view bytes, std::u16string& out) {
  out.resize(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) out[i] = static_cast<uint8_t>(bytes[i]);
}

[[noreturn]] void FailAt(std::string_view message, int64_t position) {
  throw TJSONError(Format(message, {position}));
}

}  // namespace

std::u16string UnescapeString(std::string_view content) {
  std::u16string text;
  text.reserve(content.size());
  for (size_t i = 0; i < content.size(); ++i) {
    const uint8_t c = static_cast<uint8_t>(content[i]);
    const int64_t position = static_cast<int64_t>(i) + 1;
    if (c < 32) {
      throw TJSONError(Format(kControlChar, {static_cast<int64_t>(c), position, content}));
    }
    if (c != '\\') {
      text.push_back(c);
      continue;
    }
    ++i;
    const char letter = i < content.size() ? Lower(content[i]) : '\0';
    switch (letter) {
      case '"':
      case '\'':
      case '/':
      case '\\':
        text.push_back(static_cast<char16_t>(content[i]));
        break;
      case 'b':
        text.push_back(u'\b');
        break;
      case 'f':
        text.push_back(u'\f');
        break;
      case 'n':
        text.push_back(u'\n');
        break;
      case 'r':
        text.push_back(u'\r');
        break;
      case 't':
        text.push_back(u'\t');
        break;
      case 'u': {
        int unit = 0;
        for (size_t k = 1; k <= 4; ++k) {
          const int digit = i + k < content.size() ? HexDigitValue(content[i + k]) : -1;
          if (digit < 0) throw TJSONError(Format(kBadUnicode, {position + 1, content}));
          unit = unit * 16 + digit;
        }
        text.push_back(static_cast<char16_t>(unit));
        i += 4;
        break;
      }
      default:
        throw TJSONError(Format(kBadEscape, {position + 1, content}));
    }
  }
  return text;
}

namespace {

// A member read but not yet added to its object.
struct PendingMember {
  std::u16string key;
  std::string ansi_name;
  std::unique_ptr<TJSONbase> node;
};


}  // namespace

// A recursive-descent reader over zero-terminated text: the zero byte is the
// sentinel that ends every scan, so no scan needs the text's length.
class JSONParser {
 public:
  explicit JSONParser(const char* text) : start_(text), cursor_(text) {}

  std::unique_ptr<TJSONarray> Document() {
    SkipWhitespace();
    if (*cursor_ == '\0') return nullptr;
    std::unique_ptr<TJSONarray> root = Container(nullptr, 1);
    SkipWhitespace();
    if (*cursor_ != '\0') FailUnexpected();
    return root;
  }

 private:
  int64_t Offset(const char* at) const { return at - start_; }

  void SkipWhitespace() {
    while (IsWhitespace(*cursor_)) ++cursor_;
  }

  [[noreturn]] void FailUnexpected() const {
    throw TJSONError(
        Format(kUnexpected, {Offset(cursor_), std::string_view(cursor_, strnlen(cursor_, 20))}));
  }

  // An array or an object at the cursor, which is at level `depth`.
  std::unique_ptr<TJSONarray> Container(TJSONarray* parent, int depth) {
    const char c = *cursor_;
    if (c != '[' && c != '{') FailUnexpected();
    if (depth > kMaxJSONDepth) FailAt(kTooDeep, Offset(cursor_));
    ++cursor_;
    if (c == '[') return List(parent, depth);
    return Object(parent, depth);
  }

  // Handles a `,` or closing bracket in a container; returns true when the
  // container is complete.
  bool Separator(bool empty, bool& after_comma) {
    if (*cursor_ == ',') {
      if (after_comma || empty) FailAt(kEmptyElement, Offset(cursor_));
      after_comma = true;
      ++cursor_;
      return false;
    }
    if (after_comma) FailAt(kEmptyElement, Offset(cursor_));
    ++cursor_;
    return true;
  }

  // The children of a container are gathered on the parser's stacks and
  // moved into it when it closes, so that its arrays are allocated once, at
  // their final size.
  std::unique_ptr<TJSONarray> List(TJSONarray* parent, int depth) {
    auto list = std::make_unique<TJSONlist>(parent);
    const size_t base = pending_items_.size();
    bool after_comma = false;
    for (;;) {
      SkipWhitespace();
      const char c = *cursor_;
      if (c == '\0') throw TJSONError(std::string(kMissingBracket));
      if (c == ',' || c == ']') {
        if (Separator(pending_items_.size() == base, after_comma)) break;
        continue;
      }
      const char* at = cursor_;
      std::unique_ptr<TJSONbase> value = Value(list.get(), depth);
      if (!value) FailAt(kEmptyElement, Offset(at));
      pending_items_.push_back(std::move(value));
      after_comma = false;
    }
    const auto first = pending_items_.begin() + static_cast<std::ptrdiff_t>(base);
    list->FItems.assign(std::make_move_iterator(first),
                        std::make_move_iterator(pending_items_.end()));
    pending_items_.erase(first, pending_items_.end());
    return list;
  }

  std::unique_ptr<TJSONarray> Object(TJSONarray* parent, int depth) {
    auto object = std::make_unique<TJSONobject>(parent);
    const size_t base = pending_members_.size();
    bool after_comma = false;
    for (;;) {
      SkipWhitespace();
      const char c = *cursor_;
      if (c == '\0') throw TJSONError(std::string(kMissingBracket));
      if (c == ',' || c == '}') {
        if (Separator(pending_members_.size() == base, after_comma)) break;
        continue;
      }
      // The name is held here, not in the parser: reading the value may read
      // the names of nested objects.
      std::u16string key;
      std::string ansi_name;
      MemberName(key, ansi_name);
      SkipWhitespace();
      if (*cursor_ != ':') FailAt(kMissingColon, Offset(cursor_));
      ++cursor_;
      SkipWhitespace();
      if (*cursor_ == ',' || *cursor_ == '}') FailAt(kMissingValue, Offset(cursor_));
      const char* at = cursor_;
      std::unique_ptr<TJSONbase> value = Value(object.get(), depth);
      if (!value) FailAt(kEmptyElement, Offset(at));
      pending_members_.push_back({std::move(key), std::move(ansi_name), std::move(value)});
      after_comma = false;
    }
    const auto first = pending_members_.begin() + static_cast<std::ptrdiff_t>(base);
    object->ReserveMembers(pending_members_.size() - base);
    for (auto member = first; member != pending_members_.end(); ++member) {
      object->AddMember(std::move(member->key), std::move(member->ansi_name),
                        std::move(member->node));
    }
    pending_members_.erase(first, pending_members_.end());
    return object;
  }

  // Reads a member name into `key` (UTF-16) and `ansi_name` (local code page).
  void MemberName(std::u16string& key, std::string& ansi_name) {
    if (*cursor_ != '"') FailAt(kUnquotedName, Offset(cursor_));
    bool plain = true;
    const std::string_view content = StringContent(plain);
    if (content.empty()) FailAt(kEmptyName, Offset(content.data()));
    bool ascii = plain;
    for (size_t i = 0; ascii && i < content.size(); ++i)
      ascii = static_cast<uint8_t>(content[i]) < 0x80;
    if (ascii) {
      Widen(content, key);
      ansi_name.assign(content);
    } else {
      if (plain) {
        Widen(content, key);
      } else {
        key = UnescapeString(content);
      }
      ansi_name = UnicodeToAnsi(key);
    }
  }

  // At an opening quote: finds the closing one, moves the cursor past it and
  // returns the content between them. `plain` becomes false when the content
  // holds a backslash or a control byte.
  std::string_view StringContent(bool& plain) {
    const char* begin = ++cursor_;
    const char* p = begin;
    for (;;) {
      while (!kStringSpecial[static_cast<uint8_t>(*p)]) ++p;
      const char c = *p;
      if (c == '"') break;
      if (c == '\0') FailAt(kUnterminated, Offset(begin));
      plain = false;
      if (c == '\\') {
        if (p[1] == '\0') FailAt(kUnterminated, Offset(begin));
        p += 2;
      } else {
        ++p;
      }
    }
    cursor_ = p + 1;
    return std::string_view(begin, static_cast<size_t>(p - begin));
  }

  std::unique_ptr<TJSONbase> Scalar(TJSONarray* parent, TJSONkind kind, Variant value) {
    auto node = std::make_unique<TJSONbase>(parent);
    node->FKind = kind;
    node->FValue = std::move(value);
    return node;
  }

  // A value at the cursor, or null when none can be read (an incomplete
  // literal, the end of the text).
  std::unique_ptr<TJSONbase> Value(TJSONarray* parent, int depth) {
    SkipWhitespace();
    const char* p = cursor_;
    switch (*p) {
      case '"':
        return String(parent);
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return Number(parent);
      case 't':
      case 'T':
        if (Lower(p[1]) != 'r' || Lower(p[2]) != 'u' || Lower(p[3]) != 'e') return nullptr;
        cursor_ += 4;
        return Scalar(parent, TJSONkind::jkBoolean, Variant(true));
      case 'f':
      case 'F':
        if (Lower(p[1]) != 'a' || Lower(p[2]) != 'l' || Lower(p[3]) != 's' || Lower(p[4]) != 'e')
          return nullptr;
        cursor_ += 5;
        return Scalar(parent, TJSONkind::jkBoolean, Variant(false));
      case 'n':
      case 'N':
        if (Lower(p[1]) != 'u' || Lower(p[2]) != 'l' || Lower(p[3]) != 'l') return nullptr;
        cursor_ += 4;
        return std::make_unique<TJSONbase>(parent);
      case '\0':
        return nullptr;
      default:
        return Container(parent, depth + 1);
    }
  }

  std::unique_ptr<TJSONbase> String(TJSONarray* parent) {
    bool plain = true;
    const std::string_view content = StringContent(plain);
    std::u16string text;
    if (plain) {
      Widen(content, text);
    } else {
      text = UnescapeString(content);
    }
    return Scalar(parent, TJSONkind::jkString, Variant(std::move(text)));
  }

  std::unique_ptr<TJSONbase> Number(TJSONarray* parent) {
    const char* begin = cursor_;
    const char* p = begin + 1;
    while (IsDigit(*p)) ++p;
    bool is_float = false;
    if (*p == '.') {
      ++p;
      if (!IsDigit(*p)) FailAt(kMissingFraction, Offset(begin));
      while (IsDigit(*p)) ++p;
      is_float = true;
    }
    if (*p == 'e' || *p == 'E') {
      ++p;
      if (*p == '+' || *p == '-') ++p;
      if (!IsDigit(*p)) FailAt(kBadExponent, Offset(begin));
      while (IsDigit(*p)) ++p;
      is_float = true;
    }
    cursor_ = p;
    const std::string_view text(begin, static_cast<size_t>(p - begin));
    if (is_float) return Scalar(parent, TJSONkind::jkFloat, Variant(FloatOf(text)));
    return Scalar(parent, TJSONkind::jkInteger, Variant(IntegerOf(text)));
  }

  static int32_t IntegerOf(std::string_view text) {
    const std::optional<int32_t> value = DecimalToInt32(text);
    if (!value) throw EConvertError(Format(kNotAValidInteger, {text}));
    return *value;
  }

  static double FloatOf(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range && Underflows(text)) {
      return text[0] == '-' ? -0.0 : 0.0;
    }
    if (error != std::errc() || end != text.data() + text.size()) {
      throw EConvertError(Format(kNotAValidFloat, {text}));
    }
    return value;
  }

  // Whether a number text that is out of the double's range is so because it
  // is too small (it then reads as zero) rather than too large: its first
  // significant digit stands right of the decimal point once the exponent is
  // applied.
  static bool Underflows(std::string_view text) {
    size_t i = text[0] == '-' ? 1 : 0;
    int64_t magnitude = 0;  // position of the first significant digit
    bool significant = false;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
      if (text[i] != '0') significant = true;
      if (significant) ++magnitude;
    }
    if (i < text.size() && text[i] == '.') {
      for (++i; i < text.size() && IsDigit(text[i]); ++i) {
        if (significant) break;
        if (text[i] != '0')
          significant = true;
        else
          --magnitude;
      }
      while (i < text.size() && IsDigit(text[i])) ++i;
    }
    int64_t exponent = 0;
    if (i < text.size()) {  // e or E, optional sign, digits
      ++i;
      const bool negative = text[i] == '-';
      if (text[i] == '+' || text[i] == '-') ++i;
      for (; i < text.size() && exponent < 1000000; ++i) exponent = exponent * 10 + (text[i] - '0');
      if (negative) exponent = -exponent;
    }
    return magnitude + exponent < 0;
  }

  const char* const start_;
  const char* cursor_;
  // The children read so far of the open lists and objects, innermost last.
  // One pair per parse: the parser runs on threads that end (a connection's
  // reader), where a thread_local with a destructor is not safe in every
  // runtime (mingw-w64's winpthreads crashes in it at thread exit).
  std::vector<std::unique_ptr<TJSONbase>> pending_items_;
  std::vector<PendingMember> pending_members_;
};

std::unique_ptr<TJSONarray> ParseJSON(const char* text) {
  if (text == nullptr) return nullptr;
  return JSONParser(text).Document();
}

std::unique_ptr<TJSONarray> ParseJSON(const std::string& text) {
  return ParseJSON(text.c_str());
}

}  // namespace halvern
