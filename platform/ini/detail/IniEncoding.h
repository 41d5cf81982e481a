#pragma once

#include <string>
#include <string_view>

namespace halvern::platform::detail {

// How an ini file's bytes hold its text, told by its byte-order mark.
enum class IniEncoding {
  kCodePage,            // no mark: single-byte text in the local code page
  kUtf8,                // EF BB BF, then UTF-8
  kUtf16LittleEndian,   // FF FE, then UTF-16LE
  kUtf16BigEndian,      // FE FF, then UTF-16BE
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
// the odd byte. DecodeIniText(EncodeIniText(x)) == x, and for any file
// EncodeIniText(DecodeIniText(bytes)) == bytes.
std::string EncodeIniText(const IniText& text);

// Conversions between the program's text (local code page) and the parsed
// text of a file in `encoding`.
std::string ToFileText(IniEncoding encoding, std::string_view program_text);
std::string ToProgramText(IniEncoding encoding, std::string_view file_text);

}  // namespace halvern::platform::detail
