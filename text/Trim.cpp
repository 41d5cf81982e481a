#include "text/Trim.h"

namespace halvern {

namespace {

template <class Trimmed>
std::string_view TrimWhile(std::string_view text, Trimmed trimmed) {
  while (!text.empty() && trimmed(text.front())) text.remove_prefix(1);
  while (!text.empty() && trimmed(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string_view TrimBlanks(std::string_view text) {
  return TrimWhile(text, [](char c) { return c == ' ' || c == '\t'; });
}

std::string_view TrimBlanksAndControls(std::string_view text) {
  return TrimWhile(text, [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

}  // namespace halvern
