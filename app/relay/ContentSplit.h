#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::app {

// Messages at least this long are worth splitting: below it, reading the
// whole message as a JSON document costs less than looking for the content.
inline constexpr size_t kSplitMessageSize = 64 * 1024;

// A request message split at the text of its "content" member. A large
// message is large because of that text, the base64 of a POST body; read
// through the JSON document it would be widened to UTF-16 and copied several
// times before it is decoded. Split off, it is decoded straight from the
// message, and the JSON reader reads only what is left.
struct ContentSplit {
  std::string shell;      // the message with that text emptied: "content":""
  std::string_view text;  // what stood between the quotes, a view into the message
};

// Splits `message` when the JSON reader, reading `shell`, would meet the same
// tokens as in `message` but for that one string: the root is an object, no
// member name of the root holds an escape or a byte beyond ASCII (so no other
// name can read as "content"), and the last root member named content has a
// string value. What the text says is left to the caller (ContentForDecoding):
// the JSON reader might refuse it. Nothing when any of this does not hold or
// the text is empty; a message that is no JSON at all may still split, and
// its shell then fails to parse.
std::optional<ContentSplit> SplitOffContent(std::string_view message);

// The content text as the base64 decoder would be given it from the JSON
// document, read straight from the string's raw `text`: escapes read as the
// JSON reader reads them ("\/" is "/", as writers that escape the slash write
// base64), and each character beyond ASCII as one byte outside the base64
// alphabet (two beyond U+FFFF, one per broken UTF-8 sequence), where the
// document's text in the code page holds one such byte for each UTF-16 unit.
// The decoder gives the same bytes, or fails alike at the same position, for
// both. Nothing for a text the JSON reader refuses (a control byte, an
// unknown escape), whose error only the reader words.
std::optional<std::string> ContentForDecoding(std::string_view text);

}  // namespace halvern::app
