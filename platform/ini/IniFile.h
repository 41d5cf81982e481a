#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/Exception.h"

namespace halvern::platform {

// A write that the file system refused. Message() is "Unable to write to "
// followed by the file's path; Reason() says why.
class EIniFileError : public Exception {
 public:
  EIniFileError(const std::string& path, std::string reason);

  const std::string& Reason() const { return reason_; }

 private:
  std::string reason_;
};

// The profile functions over one ini file: single-byte text, read and written
// one value at a time. Nothing is kept in memory: every call reads the file
// afresh, and every write replaces the file at once.
//
// Syntax, as the classic profile functions read it:
// - Lines end with LF or CR LF. A UTF-8 byte order mark at the start is skipped.
// - Blanks (space, tab) around every line, section name, key name and value
//   are ignored.
// - "[name]" starts a section; its name ends at the first "]".
// - A line whose first non-blank character is ";" is a comment.
// - Any other non-blank line inside a section is an entry: the key name is the
//   text before the first "=", the value the text after it. A line without "="
//   is a key whose value is empty. A line with an empty name ("=x") is no key.
//   Lines before the first section belong to no section and are never read.
// - A value enclosed in a matching pair of double or single quotes is read
//   without them.
// - Section and key names compare without regard to ASCII letter case.
// - When a section or a key in a section stands twice, the first one counts;
//   the key list of a section lists every occurrence.
//
// Reading never fails: a missing or unreadable file reads as a file without
// sections. Writing keeps every other line byte for byte, line ends included.
//
// Threads: an object may be used by one thread at a time. Concurrent writers
// of the same file (other objects or processes) do not corrupt it, but the
// last replacement wins.
class IniFile {
 public:
  // Longest value that reading gives whole; longer ones are cut to this.
  static constexpr size_t kMaxValueLength = 2047;
  // Room for the key names of a section: each name and a zero byte, and one
  // more zero byte after the last. Names that do not fit are not read.
  static constexpr size_t kKeyListSize = 16384;

  explicit IniFile(std::string path) : path_(std::move(path)) {}

  const std::string& FileName() const { return path_; }

  // The key names of `section`, in file order.
  std::vector<std::string> ReadSection(std::string_view section) const;

  // The value of `key` in `section`, or `default_value` when there is none;
  // either is cut to kMaxValueLength characters.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view default_value) const;

  // The value as a 32-bit integer: an optional sign, then decimal digits, or
  // hexadecimal digits after a "$", "0x" or "0X" prefix (at most 32 bits,
  // taken as the bit pattern, so "$FFFFFFFF" is -1). Anything else ("true",
  // "12a", an out-of-range number), an empty value and a missing key give
  // `default_value`.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t default_value) const;

  // Sets `key` in `section` to `value`, creating the file and the section when
  // they are missing. An existing key's line becomes "name=value" (its name as
  // the file spells it) and keeps its line end; a new key goes after the last
  // non-blank line of the section; a new section goes to the end of the file.
  // New lines end like the file's first line (LF for a new file).
  //
  // The new text is written to a temporary file beside the old one, flushed to
  // disk and renamed over it, with the old file's permission bits: the file is
  // never half written. Raises EIniFileError when the file or its folder
  // refuses writing (a read-only file is refused even if its folder is
  // writable), when the existing file cannot be read, and for a name or value
  // that cannot stand in an ini line (a line break or a zero byte anywhere, a
  // "]" in the section, a "=" in the key, an empty section or key).
  void WriteString(std::string_view section, std::string_view key, std::string_view value);

 private:
  std::string path_;
};

}  // namespace halvern::platform
