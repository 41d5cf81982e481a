#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace halvern {

// One argument of Format: a whole number or a text.
class FormatArg {
 public:
  FormatArg(int64_t number) : number_(number), is_text_(false) {}
  FormatArg(int32_t number) : number_(number), is_text_(false) {}
  FormatArg(uint32_t number) : number_(number), is_text_(false) {}
  FormatArg(std::string_view text) : text_(text), is_text_(true) {}
  FormatArg(const std::string& text) : text_(text), is_text_(true) {}
  FormatArg(const char* text) : text_(text), is_text_(true) {}

  bool IsText() const { return is_text_; }
  int64_t Number() const { return number_; }
  std::string_view Text() const { return text_; }

 private:
  int64_t number_ = 0;
  std::string_view text_;
  bool is_text_;
};

// Fills the program's message patterns: %d takes a number, %s a text, %.Ns at
// most N bytes of a text, %% is a percent sign. Texts are copied as bytes, zero
// bytes included. A placeholder without a matching argument stays as written,
// so a wrong pattern shows up in the message instead of crashing.
std::string Format(std::string_view pattern, std::initializer_list<FormatArg> args);

// Error messages shared by every subsystem.
inline constexpr std::string_view kNotAValidInteger = "'%s' is not a valid integer value";
inline constexpr std::string_view kNotAValidFloat = "'%s' is not a valid floating point value";

}  // namespace halvern
