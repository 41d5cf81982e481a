/*
 * Expands message patterns in one pass over the pattern, taking the arguments from left to right.
 * An argument is used up only once a placeholder is known to be complete.
 */
#include "base/Format.h"

#include <charconv>

namespace halvern {

namespace {

void AppendNumber(std::string& out, int64_t number) {
  // The longest int64_t takes 20 characters with its sign, so to_chars cannot run out of room and
  // ec needs no check.
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, number);
  out.append(digits, end);
}

}  // namespace

std::string Format(std::string_view pattern, std::initializer_list<FormatArg> args) {
  std::string out;
  out.reserve(pattern.size() + 32);
  auto next = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c != '%' || i + 1 == pattern.size()) {
      out += c;
      continue;
    }
    if (pattern[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // Optional precision: %.20s
    size_t j = i + 1;
    // With npos as the count, substr keeps the whole text.
    size_t precision = std::string_view::npos;
    if (pattern[j] == '.') {
      size_t value = 0;
      size_t k = j + 1;
      while (k < pattern.size() && pattern[k] >= '0' && pattern[k] <= '9') {
        value = value * 10 + static_cast<size_t>(pattern[k] - '0');
        ++k;
      }
      precision = value;
      j = k;
    }
    if (j >= pattern.size() || next == args.end() || (pattern[j] != 'd' && pattern[j] != 's')) {
      // Only the percent sign is copied and i stays put, so the following characters come out as
      // ordinary text.
      out += c;
      continue;
    }
    const FormatArg& arg = *next++;
    // The argument's own kind decides when it differs from the letter: %d with a text appends the
    // text, %s with a number its digits.
    if (pattern[j] == 'd' && !arg.IsText()) {
      AppendNumber(out, arg.Number());
    } else if (pattern[j] == 's' && arg.IsText()) {
      out += arg.Text().substr(0, precision);
    } else if (pattern[j] == 's') {
      AppendNumber(out, arg.Number());
    } else {
      out += arg.Text();
    }
    i = j;
  }
  return out;
}

}  // namespace halvern
