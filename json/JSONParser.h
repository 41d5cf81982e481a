#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "json/JSON.h"

namespace halvern {

// Deepest nesting of arrays and objects that ParseJSON accepts; the root is
// level 1.
inline constexpr int kMaxJSONDepth = 1000;

// Parses JSON text in the local code page (single-byte, ends at the first
// zero byte) into a tree and hands the caller its root, a TJSONlist or a
// TJSONobject. Returns null for a null pointer, an empty text or one of
// whitespace only.
//
// Each byte 32..255 in a string or member name becomes the UTF-16 code unit
// of the same value; \uXXXX gives that unit. The parser is lenient about the
// case of literals and escape letters and about missing commas ([1 2] is two
// elements); all members of an object stay, and lookups find the last of a
// repeated name.
//
// Errors: TJSONError with the byte offset of the fault for malformed text or
// nesting deeper than kMaxJSONDepth; EConvertError ("'%s' is not a valid
// integer value" / "... floating point value") for a number that does not fit
// a 32-bit integer or a double. No node is left behind on any error.
//
// Thread-safe: parses share no state.
//
//   std::unique_ptr<TJSONarray> root = ParseJSON(message.c_str());
//   if (root) id = root->GetMemberValue("requestId", Variant(std::string()));
std::unique_ptr<TJSONarray> ParseJSON(const char* text);
std::unique_ptr<TJSONarray> ParseJSON(const std::string& text);

// Decodes the raw content of one string or member name (the bytes between
// the quotes, escapes still written) into UTF-16. Raises TJSONError for a
// control byte below 32, an unknown escape letter or a \u without four
// hexadecimal digits; positions in those messages count from 1 in `content`.
std::u16string UnescapeString(std::string_view content);

}  // namespace halvern
