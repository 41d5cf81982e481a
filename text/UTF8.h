#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace halvern {

// The local code page, Windows-1252: entry b is the UTF-16 code point of byte
// b. The five bytes that Windows-1252 leaves unassigned (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) map to the code points of the same value, so no code point
// occurs twice and every byte round-trips.
extern const std::array<uint16_t, 256> CodePageTable;

// The replacement byte of Utf8ToCodePage: 0xBF, the inverted question mark.
inline constexpr uint8_t kDefaultReplacement = 191;

// The byte whose CodePageTable entry is `code_point`, or -1 when the code page
// lacks it. Equal to searching CodePageTable from byte 0 upwards for the first
// matching entry, without the linear scan.
int CodePageByteOf(uint32_t code_point);

// Converts UTF-8 text to the local code page. Every character that the code
// page lacks, and every byte sequence that is not UTF-8, becomes one
// `replacement` byte. Decoding is strict (text/UTF8Validator.h): an overlong
// form, a surrogate or a code point above U+10FFFF is a broken sequence, not
// the character it would spell, and a broken sequence never swallows a byte
// that could begin the next character.
std::string Utf8ToCodePage(std::string_view text, uint8_t replacement);
std::string Utf8ToCodePage(std::string_view text);

// Converts text in the local code page to UTF-8.
std::string CodePageToUtf8(std::string_view text);

// Appends the UTF-8 form of one code point (at most U+10FFFF) to `out`.
void AppendUtf8CodePoint(std::string& out, uint32_t code_point);

// Appends the UTF-16 form of one code point (at most U+10FFFF, no surrogate)
// to `out`: one code unit, or a surrogate pair above U+FFFF.
void AppendUtf16CodePoint(std::u16string& out, uint32_t code_point);

// Converts UTF-16 text to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// The size in bytes of the UTF-8 form of `text` (local code page).
size_t Utf8SizeOfCodePage(std::string_view text);

// Writes the UTF-8 form of `text` to `out` and returns its size. `out` must
// have room for three bytes per byte of `text` and one more: each form is
// written as four bytes.
size_t WriteCodePageAsUtf8(std::string_view text, char* out);

// Appends the UTF-8 form of `text` to `out`, growing `out` once: a long text
// to the exact size, each of its bytes written once.
void AppendCodePageToUtf8(std::string_view text, std::string& out);

}  // namespace halvern
