#pragma once

#include <string>
#include <string_view>

namespace halvern::platform::detail {

// How an ini file's bytes hold its text, told by its byte-order mark or, for
// a file without one, by its bytes. Text editors on Linux, and Windows
// Notepad since Windows 10 (1903), save UTF-8 without a mark; text in the
// code page with any letter beyond ASCII is practically never valid UTF-8, so
// a file without a mark that is valid UTF-8 and not all ASCII is taken as
// UTF-8. An all-ASCII file reads the same either way and stays kCodePage.
enum class IniEncoding {
  kCodePage,            // no mark: single-byte text in the local code page
  kUtf8,                // EF BB BF, then UTF-8
  kUtf16LittleEndian,   // FF FE, then UTF-16LE
  kUtf16BigEndian,      // FE FF, then UTF-16BE
  kUtf8WithoutMark,     // no mark: strictly valid UTF-8 with a non-ASCII character
};

// An ini file's text in a form that can be parsed line by line: the bytes
// after the mark for a code-page or UTF-8 file, the UTF-8 form of the code
// units for a UTF-16 file. Unpaired surrogates get the three-byte form their
// value would have, so that EncodeIniText gives back every byte of the file.
struct IniText {
  IniEncoding encoding = IniEncoding::kCodePage;
  std::string text;
  std::string odd_byte;  // a UTF-16 file's last byte when it has an odd length
};

IniText DecodeIniText(std::string_view bytes);

// The file's bytes for `text`: its mark, then the text in its encoding, then
// the odd byte. For any file EncodeIniText(DecodeIniText(bytes)) == bytes.
// The way back holds for a marked encoding; without a mark the bytes decide
// again (a kUtf8WithoutMark text left all ASCII decodes as kCodePage, which
// reads it alike).
std::string EncodeIniText(const IniText& text);

// Conversions between the program's text (local code page) and the parsed
// text of a file in `encoding`.
std::string ToFileText(IniEncoding encoding, std::string_view program_text);
std::string ToProgramText(IniEncoding encoding, std::string_view file_text);

}  // namespace halvern::platform::detail
