/*
 * Answers reads of an ini file from a snapshot parsed at construction, and rewrites single entries
 * in the file itself. Names are converted to the file's text before the document is searched, and
 * what it finds is converted back for the caller. A write works on a fresh read of the file and
 * then swaps the snapshot for the result.
 */
#include "platform/ini/IniFile.h"

#include "platform/ini/detail/IniDocument.h"
#include "platform/ini/detail/IniEncoding.h"
#include "platform/ini/detail/SettingsFileIo.h"
#include "text/IntegerText.h"
#include "text/Trim.h"

namespace halvern::platform {

// Encoding and document stay together because names must be converted for the very text they are
// looked up in. A write replaces the whole object instead of editing it.
struct IniFile::Contents {
  Contents(detail::IniEncoding encoding, std::string text)
      : encoding(encoding), document(std::move(text)) {}

  detail::IniEncoding encoding;
  detail::IniDocument document;
};

namespace {

// The explicit length 3 keeps the zero byte in the set; a view of the bare literal would end
// before it.
bool HasLineBreakOrZero(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

void CheckWritable(const std::string& path, std::string_view section, std::string_view key,
                   std::string_view value) {
  if (HasLineBreakOrZero(section) || HasLineBreakOrZero(key) || HasLineBreakOrZero(value)) {
    throw EIniFileError(path, "a line break or zero byte cannot stand in an ini line");
  }
  // A "]" would end the name early: "a]b" written as "[a]b]" reads back as section "a".
  if (TrimBlanks(section).empty() || section.find(']') != std::string_view::npos) {
    throw EIniFileError(path, "invalid section name");
  }
  // The first character is judged after trimming, as reading ignores blanks: " ;x" would come back
  // as a comment. With "=" inside, key "a=b" and value "c" would read back as key "a", value
  // "b=c".
  const std::string_view name = TrimBlanks(key);
  if (name.empty() || key.find('=') != std::string_view::npos || name.front() == ';' ||
      name.front() == '[') {
    throw EIniFileError(path, "invalid key name");
  }
}

detail::IniText TextOf(const std::optional<std::string>& bytes) {
  return bytes ? detail::DecodeIniText(*bytes) : detail::IniText();
}

// For construction only. WriteString goes without this catch, since taking an unreadable file for
// an empty one would drop its other lines.
detail::IniText TextOrEmpty(const std::string& path) {
  try {
    return TextOf(detail::ReadFileBytes(path));
  } catch (const EIniFileError&) {
    return {};
  }
}

}  // namespace

EIniFileError::EIniFileError(const std::string& path, std::string reason)
    : Exception("Unable to write to " + path), reason_(std::move(reason)) {}

IniFile::IniFile(std::string path) : path_(std::move(path)) {
  detail::IniText text = TextOrEmpty(path_);
  contents_ = std::make_unique<const Contents>(text.encoding, std::move(text.text));
}

// Defined here, where Contents is complete, as unique_ptr needs to delete it. A moved-from object
// has no contents_ and must be assigned to before it is read again.
IniFile::~IniFile() = default;
IniFile::IniFile(IniFile&&) noexcept = default;
IniFile& IniFile::operator=(IniFile&&) noexcept = default;

std::vector<std::string> IniFile::ReadSection(std::string_view section) const {
  const detail::IniEncoding encoding = contents_->encoding;
  std::vector<std::string> names;
  for (const std::string_view name :
       contents_->document.KeyNames(detail::ToFileText(encoding, section))) {
    names.push_back(detail::ToProgramText(encoding, name));
  }
  return names;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view default_value) const {
  const detail::IniEncoding encoding = contents_->encoding;
  const std::optional<std::string_view> value = contents_->document.Value(
      detail::ToFileText(encoding, section), detail::ToFileText(encoding, key));
  std::string text = value ? detail::ToProgramText(encoding, *value) : std::string(default_value);
  // Cut after conversion, so the limit counts bytes of program text, not of the file's.
  if (text.size() > kMaxValueLength) text.resize(kMaxValueLength);
  return text;
}

int32_t IniFile::ReadInteger(std::string_view section, std::string_view key,
                             int32_t default_value) const {
  // The empty default sends a missing key down the same path as unparsable text.
  return TextToInt32(ReadString(section, key, "")).value_or(default_value);
}

std::vector<IniFile::Line> IniFile::Lines() const {
  const detail::IniEncoding encoding = contents_->encoding;
  std::vector<Line> lines;
  for (const detail::IniDocument::ListedLine& listed : contents_->document.Listing()) {
    // These are converted copies, so they outlive a later write that drops contents_.
    lines.push_back({listed.number, listed.section_header,
                     detail::ToProgramText(encoding, listed.section),
                     detail::ToProgramText(encoding, listed.name),
                     detail::ToProgramText(encoding, listed.value), listed.has_equals});
  }
  return lines;
}

std::string_view IniFile::EncodingName() const {
  switch (contents_->encoding) {
    case detail::IniEncoding::kUtf8:
      return "UTF-8 with a byte-order mark";
    case detail::IniEncoding::kUtf8WithoutMark:
      return "UTF-8";
    case detail::IniEncoding::kUtf16LittleEndian:
      return "UTF-16LE";
    case detail::IniEncoding::kUtf16BigEndian:
      return "UTF-16BE";
    case detail::IniEncoding::kCodePage:
      break;
  }
  return "Windows-1252";
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // Checked before any file access, so a refused name leaves file and object as they were.
  CheckWritable(path_, section, key, value);
  const std::string target = detail::ReplacementTarget(path_);
  // The encoding comes from this read, not from contents_, as the file may have changed since.
  detail::IniText text = TextOf(detail::ReadFileBytes(target));
  const detail::IniDocument before(std::move(text.text));
  text.text = before.WithValue(detail::ToFileText(text.encoding, section),
                               detail::ToFileText(text.encoding, key),
                               detail::ToFileText(text.encoding, value));
  detail::ReplaceFileBytes(target, detail::EncodeIniText(text), path_);
  // Reached only after the replacement succeeded; if that throws, the object goes on answering
  // from the old text.
  contents_ = std::make_unique<const Contents>(text.encoding, std::move(text.text));
}

}  // namespace halvern::platform
