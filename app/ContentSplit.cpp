#include "app/ContentSplit.h"

#include <cstring>

namespace halvern::app {

namespace {

constexpr std::string_view kContentName = "content";

bool IsWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Walks a message as the JSON reader tokenises it: strings end at the first
// quote not taken by a backslash escape, and the text ends at its first zero
// byte outside a string.
class MessageScanner {
 public:
  explicit MessageScanner(std::string_view message) : message_(message) {}

  bool AtEnd() const { return at_ >= message_.size() || message_[at_] == '\0'; }
  char Current() const { return message_[at_]; }
  void Advance() { ++at_; }

  void SkipWhitespace() {
    while (!AtEnd() && IsWhitespace(message_[at_])) ++at_;
  }

  // At an opening quote: moves past the closing one and returns the content
  // between them; nothing when the string is not closed. The closing quote
  // is the first one after an even run of backslashes (each backslash takes
  // the byte after it); memchr finds the quotes, so long strings cost little.
  std::optional<std::string_view> String() {
    const size_t begin = at_ + 1;
    for (size_t from = begin;;) {
      const void* quote = std::memchr(message_.data() + from, '"', message_.size() - from);
      if (quote == nullptr) return std::nullopt;
      const size_t end = static_cast<size_t>(static_cast<const char*>(quote) - message_.data());
      size_t backslashes = 0;
      while (end - backslashes > begin && message_[end - backslashes - 1] == '\\') ++backslashes;
      if (backslashes % 2 == 0) {
        at_ = end + 1;
        return message_.substr(begin, end - begin);
      }
      from = end + 1;
    }
  }

 private:
  std::string_view message_;
  size_t at_ = 0;
};

// A root member name that the reader takes as written: no escape, nothing
// beyond ASCII that its conversion to the code page could turn into letters.
bool IsPlainName(std::string_view name) {
  for (const char c : name) {
    if (c == '\\' || static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> SlashesUnescaped(std::string_view text) {
  std::string unescaped;
  unescaped.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const size_t backslash = text.find('\\', at);
    unescaped.append(text.substr(at, backslash - at));
    if (backslash == std::string_view::npos) break;
    if (backslash + 1 == text.size() || text[backslash + 1] != '/') return std::nullopt;
    unescaped += '/';
    at = backslash + 2;
  }
  return unescaped;
}

std::optional<ContentSplit> SplitOffContent(std::string_view message) {
  MessageScanner scanner(message);
  scanner.SkipWhitespace();
  if (scanner.AtEnd() || scanner.Current() != '{') return std::nullopt;
  std::optional<std::string_view> content;  // the last content member's text, if a string
  int depth = 0;
  while (!scanner.AtEnd()) {
    const char c = scanner.Current();
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) break;
    } else if (c == '"') {
      const std::optional<std::string_view> text = scanner.String();
      if (!text) return std::nullopt;
      if (depth != 1) continue;
      scanner.SkipWhitespace();
      if (scanner.AtEnd() || scanner.Current() != ':') continue;  // not a name: the reader decides
      if (!IsPlainName(*text)) return std::nullopt;
      const bool is_content = *text == kContentName;
      scanner.Advance();
      scanner.SkipWhitespace();
      if (is_content) content.reset();
      if (scanner.AtEnd() || scanner.Current() != '"') continue;
      const std::optional<std::string_view> value = scanner.String();
      if (!value) return std::nullopt;
      if (is_content) content = value;
      continue;
    }
    scanner.Advance();
  }
  if (!content || content->empty()) return std::nullopt;
  const size_t begin = static_cast<size_t>(content->data() - message.data());
  ContentSplit split;
  split.shell.reserve(message.size() - content->size());
  split.shell.append(message.substr(0, begin));
  split.shell.append(message.substr(begin + content->size()));
  split.text = *content;
  return split;
}

}  // namespace halvern::app
