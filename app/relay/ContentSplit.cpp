#include "app/relay/ContentSplit.h"

#include <cstdint>
#include <cstring>

#include "text/IntegerText.h"
#include "text/UTF8Validator.h"

namespace halvern::app {

namespace {

constexpr std::string_view kContentName = "content";

// Stands for a character beyond ASCII in content read for the decoder: no
// character of the base64 alphabet, and no padding.
constexpr char kBeyondAscii = '\x80';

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

// What the JSON reader makes of the escape `\<letter>` (letters in either
// case) followed by `rest`: the character, or for \uXXXX its unit when below
// 0x80 and kBeyondAscii when not. Nothing for an escape the reader refuses.
std::optional<char> EscapedCharacter(char letter, std::string_view rest) {
  switch (letter) {
    case '"':
    case '\'':
    case '/':
    case '\\':
      return letter;
    case 'b':
    case 'B':
      return '\b';
    case 'f':
    case 'F':
      return '\f';
    case 'n':
    case 'N':
      return '\n';
    case 'r':
    case 'R':
      return '\r';
    case 't':
    case 'T':
      return '\t';
    case 'u':
    case 'U': {
      if (rest.size() < 4) return std::nullopt;
      int unit = 0;
      for (size_t i = 0; i < 4; ++i) {
        const int digit = HexDigitValue(rest[i]);
        if (digit < 0) return std::nullopt;
        unit = unit * 16 + digit;
      }
      return unit < 0x80 ? static_cast<char>(unit) : kBeyondAscii;
    }
    default:
      return std::nullopt;
  }
}

// A root member name that the reader takes as written: no escape, nothing
// beyond ASCII that its conversion to the code page could turn into letters.
bool IsPlainName(std::string_view name) {
  for (const char c : name) {
    if (c == '\\' || static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> ContentForDecoding(std::string_view text) {
  std::string read;
  read.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const auto byte = static_cast<uint8_t>(text[at]);
    if (byte < 0x20) return std::nullopt;
    if (byte >= 0x80) {
      const Utf8Character character = DecodeUtf8Character(text, at);
      read.append(character.code_point != kNotUtf8 && character.code_point > 0xFFFF ? 2 : 1,
                  kBeyondAscii);
      at += character.length;
      continue;
    }
    if (byte != '\\') {
      read += static_cast<char>(byte);
      ++at;
      continue;
    }
    const char letter = at + 1 < text.size() ? text[at + 1] : '\0';
    const std::optional<char> escaped = EscapedCharacter(letter, text.substr(at + 2));
    if (!escaped) return std::nullopt;
    read += *escaped;
    at += letter == 'u' || letter == 'U' ? 6 : 2;
  }
  return read;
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
