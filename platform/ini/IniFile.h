#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

// The profile functions over one ini file. The object reads and parses the
// file once, when it is made, and answers every read from memory; a write
// reads the file afresh, changes one line and replaces the file at once.
//
// Syntax, as the classic profile functions read it:
// - Lines end with LF or CR LF.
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
// Encoding: names and values are the program's single-byte text in the local
// code page. A file that starts with a UTF-8 mark (EF BB BF) or a UTF-16 mark
// (FF FE for little endian, FE FF for big endian) holds it in that encoding.
// A file without a mark holds it in UTF-8 when its bytes are strictly valid
// UTF-8 with at least one character beyond ASCII (what editors write without
// a mark), else in the code page as it is. Reading UTF-8 or UTF-16 converts to
// the code page (a character that it lacks becomes its replacement byte),
// writing converts back and keeps the mark or its absence, so the file never
// holds two encodings.
//
// Reading never fails: a missing or unreadable file reads as a file without
// sections. Writing keeps every other line byte for byte, line ends included.
// A settings path that is a symbolic link stays one: the file it leads to is
// replaced.
//
// Threads: an object may be used by one thread at a time. Concurrent writers
// of the same file (other objects or processes) do not corrupt it, but the
// last replacement wins.
class IniFile {
 public:
  // Longest value that reading gives whole; longer ones are cut to this.
  static constexpr size_t kMaxValueLength = 2047;

  // Reads and parses the file at `path`.
  explicit IniFile(std::string path);
  ~IniFile();
  IniFile(IniFile&&) noexcept;
  IniFile& operator=(IniFile&&) noexcept;

  const std::string& FileName() const { return path_; }

  // The key names of `section`, in file order, however many there are.
  std::vector<std::string> ReadSection(std::string_view section) const;

  // The value of `key` in `section`, or `default_value` when there is none;
  // either is cut to kMaxValueLength characters.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view default_value) const;

  // The value as a 32-bit integer, read by TextToInt32 (text/IntegerText.h):
  // decimal, or hexadecimal after "$" or "0x". Anything else ("true", "12a",
  // an out-of-range number), an empty value and a missing key give
  // `default_value`.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t default_value) const;

  // Sets `key` in `section` to `value` in the file as it is now (changes that
  // others made since this object read it are kept), creating the file and
  // the section when they are missing, and makes the object answer from the
  // new text. An existing key's line becomes "name=value" (its name as the
  // file spells it) and keeps its line end; a new key goes after the last
  // non-blank line of the section; a new section goes to the end of the file.
  // New lines end like the file's first line (LF for a new file).
  //
  // The new text is written to a temporary file beside the file (beside the
  // link's target for a symbolic link), flushed to disk and renamed over it,
  // with the old file's permission bits: the file is never half written.
  // On Windows paths are UTF-8, the move is MoveFileExW with write-through,
  // the old file's hidden and system attributes stay (its access rights are
  // the folder's), and a link to a missing file is refused
  // (detail/SettingsFileIo.h).
  // Raises EIniFileError when the file or its folder refuses writing (a
  // read-only file is refused even if its folder is writable), when the
  // existing file cannot be read, and for a name or value that cannot stand
  // in an ini line (a line break or a zero byte anywhere, a "]" in the
  // section, a "=" in the key, an empty section or key).
  void WriteString(std::string_view section, std::string_view key, std::string_view value);

  // Where each setting stands, for a check of the file that names the lines
  // a person must mend: every section header and entry in file order, in the
  // program's text. Blank lines and comments are left out; lines before the
  // first section come with an empty `section`.
  struct Line {
    size_t number = 0;            // from 1
    bool section_header = false;  // "[name]": `section` and `name` are that name
    std::string section;          // the section the line stands in
    std::string name;             // an entry's key name
    std::string value;            // trimmed and unquoted, not cut
    bool has_equals = false;      // an entry written without "=" reads as an empty value
  };
  std::vector<Line> Lines() const;

  // How the file holds its text, as a person would name it: "UTF-8 with a
  // byte-order mark", "UTF-8", "UTF-16LE", "UTF-16BE" or "Windows-1252"
  // (the code page; also what a missing file reads as).
  std::string_view EncodingName() const;

 private:
  struct Contents;  // the parsed text and how the file encodes it

  std::string path_;
  std::unique_ptr<const Contents> contents_;
};

}  // namespace halvern::platform
