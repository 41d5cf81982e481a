#include "platform/ini/detail/IniEncoding.h"

#include <cstdint>

#include "text/UTF8.h"
#include "text/UTF8Validator.h"

namespace halvern::platform::detail {
namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";
constexpr uint32_t kReplacementCharacter = 0xFFFD;

std::string_view MarkOf(IniEncoding encoding) {
  switch (encoding) {
    case IniEncoding::kUtf8: return kUtf8Mark;
    case IniEncoding::kUtf16LittleEndian: return kUtf16LeMark;
    case IniEncoding::kUtf16BigEndian: return kUtf16BeMark;
    case IniEncoding::kCodePage:
    case IniEncoding::kUtf8WithoutMark: break;
  }
  return {};
}

// Whether `bytes` is strictly valid UTF-8 holding at least one character
// beyond ASCII: the test for a file without a mark that is UTF-8.
bool IsUtf8BeyondAscii(std::string_view bytes) {
  const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data());
  return AsciiRun(begin, begin + bytes.size()) < bytes.size() && IsValidUtf8(bytes);
}

bool IsUtf16(IniEncoding encoding) {
  return encoding == IniEncoding::kUtf16LittleEndian || encoding == IniEncoding::kUtf16BigEndian;
}

uint16_t UnitAt(std::string_view bytes, size_t at, bool little_endian) {
  const auto first = static_cast<uint8_t>(bytes[at]);
  const auto second = static_cast<uint8_t>(bytes[at + 1]);
  return static_cast<uint16_t>(little_endian ? first | second << 8 : first << 8 | second);
}

std::string Utf16ToUtf8(std::string_view units, bool little_endian) {
  std::string out;
  out.reserve(units.size());
  for (size_t at = 0; at + 1 < units.size(); at += 2) {
    uint32_t c = UnitAt(units, at, little_endian);
    if (c >= 0xD800 && c <= 0xDBFF && at + 3 < units.size()) {
      const uint32_t low = UnitAt(units, at + 2, little_endian);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        at += 2;
      }
    }
    AppendUtf8CodePoint(out, c);
  }
  return out;
}

// The next character of `text` at `at`, advancing `at`. Reads what
// Utf16ToUtf8 and CodePageToUtf8 write, a lone surrogate of a UTF-16 file
// included (so that it is written back as it was); any other byte gives
// U+FFFD. Only text of our own making comes here, never the server's.
uint32_t NextCharacter(std::string_view text, size_t& at) {
  const auto lead = static_cast<uint8_t>(text[at]);
  const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || at + length > text.size()) {
    ++at;
    return kReplacementCharacter;
  }
  uint32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<uint8_t>(text[at + i]);
    if ((next & 0xC0) != 0x80) {
      ++at;
      return kReplacementCharacter;
    }
    c = c << 6 | (next & 0x3F);
  }
  at += length;
  return c > 0x10FFFF ? kReplacementCharacter : c;
}

void AppendUnit(std::string& out, uint32_t unit, bool little_endian) {
  const auto high = static_cast<char>(unit >> 8);
  const auto low = static_cast<char>(unit & 0xFF);
  out += little_endian ? low : high;
  out += little_endian ? high : low;
}

std::string Utf8ToUtf16(std::string_view text, bool little_endian) {
  std::string out;
  out.reserve(text.size() * 2);
  for (size_t at = 0; at < text.size();) {
    const uint32_t c = NextCharacter(text, at);
    if (c >= 0x10000) {
      AppendUnit(out, 0xD800 + ((c - 0x10000) >> 10), little_endian);
      AppendUnit(out, 0xDC00 + ((c - 0x10000) & 0x3FF), little_endian);
    } else {
      AppendUnit(out, c, little_endian);
    }
  }
  return out;
}

}  // namespace

IniText DecodeIniText(std::string_view bytes) {
  IniText decoded;
  if (bytes.starts_with(kUtf8Mark)) {
    decoded.encoding = IniEncoding::kUtf8;
    decoded.text = bytes.substr(kUtf8Mark.size());
  } else if (bytes.starts_with(kUtf16LeMark) || bytes.starts_with(kUtf16BeMark)) {
    const bool little_endian = bytes.starts_with(kUtf16LeMark);
    decoded.encoding =
        little_endian ? IniEncoding::kUtf16LittleEndian : IniEncoding::kUtf16BigEndian;
    std::string_view units = bytes.substr(2);
    if (units.size() % 2 != 0) {
      decoded.odd_byte.assign(1, units.back());
      units.remove_suffix(1);
    }
    decoded.text = Utf16ToUtf8(units, little_endian);
  } else {
    if (IsUtf8BeyondAscii(bytes)) decoded.encoding = IniEncoding::kUtf8WithoutMark;
    decoded.text = bytes;
  }
  return decoded;
}

std::string EncodeIniText(const IniText& text) {
  std::string bytes(MarkOf(text.encoding));
  if (IsUtf16(text.encoding)) {
    bytes += Utf8ToUtf16(text.text, text.encoding == IniEncoding::kUtf16LittleEndian);
  } else {
    bytes += text.text;
  }
  return bytes + text.odd_byte;
}

std::string ToFileText(IniEncoding encoding, std::string_view program_text) {
  if (encoding == IniEncoding::kCodePage) return std::string(program_text);
  return CodePageToUtf8(program_text);
}

std::string ToProgramText(IniEncoding encoding, std::string_view file_text) {
  if (encoding == IniEncoding::kCodePage) return std::string(file_text);
  return Utf8ToCodePage(file_text);
}

}  // namespace halvern::platform::detail
