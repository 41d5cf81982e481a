/*
 * Escapes text for HTML one code point at a time. Code page bytes go through CodePageTable and
 * UTF-8 is decoded sequence by sequence; both ways meet in AppendHtmlCodePoint, which picks a
 * character reference, U+FFFD or the character itself. What the output string already holds is
 * kept.
 */
#include "app/watch/HtmlText.h"

#include <cstdint>

#include "text/UTF8.h"
#include "text/UTF8Validator.h"

namespace halvern::app::watch {

namespace {

constexpr uint32_t kReplacementCharacter = 0xFFFD;

// Carriage return counts as a control, so "\r\n" comes out as U+FFFD and a line feed.
bool IsControl(uint32_t code_point) {
  if (code_point == '\t' || code_point == '\n') return false;
  return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
}

// The character reference of a character that HTML gives a meaning; nullptr
// for every other.
const char* ReferenceOf(uint32_t code_point) {
  switch (code_point) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#39;";
    default:
      return nullptr;
  }
}

void AppendHtmlCodePoint(std::string& out, uint32_t code_point) {
  if (const char* reference = ReferenceOf(code_point)) {
    out += reference;
  } else if (code_point == kNotUtf8 || IsControl(code_point)) {
    AppendUtf8CodePoint(out, kReplacementCharacter);
  } else {
    AppendUtf8CodePoint(out, code_point);
  }
}

}  // namespace

void AppendHtmlText(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size());
  // Plain char may be signed: without the cast, byte 0xE2 could index the table at -30.
  for (const char byte : text) AppendHtmlCodePoint(out, CodePageTable[static_cast<uint8_t>(byte)]);
}

void AppendHtmlTextUtf8(std::string& out, std::string_view utf8) {
  out.reserve(out.size() + utf8.size());
  for (size_t at = 0; at < utf8.size();) {
    const Utf8Character character = DecodeUtf8Character(utf8, at);
    AppendHtmlCodePoint(out, character.code_point);
    // Moves past a broken sequence too; the loop ends only if the decoded length is at least 1.
    at += character.length;
  }
}

std::string HtmlText(std::string_view text) {
  std::string out;
  AppendHtmlText(out, text);
  return out;
}

}  // namespace halvern::app::watch
