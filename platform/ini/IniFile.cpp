#include "platform/ini/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>

namespace halvern::platform {
namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

char FoldCase(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// One line of the file, with views into the file's text.
struct Line {
  enum class Kind { kOther, kSection, kEntry };
  Kind kind = Kind::kOther;
  bool blank = true;
  size_t begin = 0;     // first byte of the line
  size_t text_end = 0;  // where its line end starts
  size_t end = 0;       // first byte after its line end
  std::string_view name;
  std::string_view value;  // of an entry: trimmed and unquoted
};

void Classify(std::string_view text, Line& line) {
  const std::string_view trimmed = Trim(text);
  line.blank = trimmed.empty();
  if (trimmed.empty() || trimmed.front() == ';') return;
  if (trimmed.front() == '[') {
    line.kind = Line::Kind::kSection;
    line.name = Trim(trimmed.substr(1, trimmed.find(']') - 1));
    return;
  }
  const size_t equals = trimmed.find('=');
  line.name = Trim(trimmed.substr(0, equals));
  if (line.name.empty()) return;
  line.kind = Line::Kind::kEntry;
  if (equals != std::string_view::npos) line.value = Unquote(Trim(trimmed.substr(equals + 1)));
}

std::vector<Line> SplitLines(std::string_view content) {
  std::vector<Line> lines;
  size_t position = content.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  while (position < content.size()) {
    Line line;
    line.begin = position;
    const size_t newline = content.find('\n', position);
    line.end = newline == std::string_view::npos ? content.size() : newline + 1;
    line.text_end = newline == std::string_view::npos ? content.size() : newline;
    if (line.text_end > line.begin && content[line.text_end - 1] == '\r') --line.text_end;
    Classify(content.substr(line.begin, line.text_end - line.begin), line);
    lines.push_back(line);
    position = line.end;
  }
  return lines;
}

// The lines of the first section named `name`: [first, last) indexes into
// `lines`, `header` the index of its "[name]" line.
struct SectionLines {
  size_t header;
  size_t first;
  size_t last;
};

std::optional<SectionLines> FindSection(const std::vector<Line>& lines, std::string_view name) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind != Line::Kind::kSection || !SameName(lines[i].name, name)) continue;
    size_t last = i + 1;
    while (last < lines.size() && lines[last].kind != Line::Kind::kSection) ++last;
    return SectionLines{i, i + 1, last};
  }
  return std::nullopt;
}

const Line* FindEntry(const std::vector<Line>& lines, const SectionLines& section,
                      std::string_view key) {
  for (size_t i = section.first; i < section.last; ++i) {
    if (lines[i].kind == Line::Kind::kEntry && SameName(lines[i].name, key)) return &lines[i];
  }
  return nullptr;
}

// Owns a file descriptor.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int Get() const { return fd_; }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now, so that a failing close (a late write error) can be reported.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

std::string ErrnoText() {
  return std::strerror(errno);
}

// The file's bytes, or nullopt when it does not exist (the folder included).
// Raises EIniFileError when it exists but cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.Get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw EIniFileError(path, ErrnoText());
  }
  std::string content;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(file.Get(), buffer, sizeof buffer);
    if (n == 0) return content;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EIniFileError(path, ErrnoText());
    content.append(buffer, static_cast<size_t>(n));
  }
}

std::string ContentOrEmpty(const std::string& path) {
  try {
    return ReadWholeFile(path).value_or(std::string());
  } catch (const EIniFileError&) {
    return {};
  }
}

// A new file beside `path`, removed again unless it was renamed over `path`.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& path) : target_(path) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100 && fd_.Get() < 0; ++attempt) {
      name_ = path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
      // 0666 so that a new settings file gets the permissions the umask allows.
      fd_.Reset(::open(name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
      if (fd_.Get() < 0 && errno != EEXIST) break;
    }
    if (fd_.Get() < 0) throw EIniFileError(target_, ErrnoText());
  }
  ~TemporaryFile() {
    if (!committed_) ::unlink(name_.c_str());
  }

  void CopyOwnershipOf(const struct stat& original) {
    if (::fchmod(fd_.Get(), original.st_mode & 07777) != 0) throw Failure();
    (void)!::fchown(fd_.Get(), original.st_uid, original.st_gid);  // only root may; best effort
  }

  void Write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_.Get(), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw Failure();
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

  // Flushes the text to disk and renames the file over the target.
  void Commit() {
    if (::fsync(fd_.Get()) != 0 || !fd_.Close()) throw Failure();
    if (::rename(name_.c_str(), target_.c_str()) != 0) throw Failure();
    committed_ = true;
  }

 private:
  EIniFileError Failure() const { return EIniFileError(target_, ErrnoText()); }

  std::string target_;
  std::string name_;
  FileDescriptor fd_{-1};
  bool committed_ = false;
};

// Makes the rename itself durable.
void SyncFolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() >= 0) ::fsync(dir.Get());
}

void ReplaceFile(const std::string& path, std::string_view content) {
  struct stat original {};
  const bool exists = ::stat(path.c_str(), &original) == 0;
  // The rename would replace a read-only file whose folder is writable.
  if (exists && ::access(path.c_str(), W_OK) != 0) throw EIniFileError(path, ErrnoText());
  TemporaryFile temporary(path);
  if (exists) temporary.CopyOwnershipOf(original);
  temporary.Write(content);
  temporary.Commit();
  SyncFolderOf(path);
}

bool HasLineBreakOrZero(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

void CheckWritable(const std::string& path, std::string_view section, std::string_view key,
                   std::string_view value) {
  if (HasLineBreakOrZero(section) || HasLineBreakOrZero(key) || HasLineBreakOrZero(value)) {
    throw EIniFileError(path, "a line break or zero byte cannot stand in an ini line");
  }
  if (Trim(section).empty() || section.find(']') != std::string_view::npos) {
    throw EIniFileError(path, "invalid section name");
  }
  const std::string_view name = Trim(key);
  if (name.empty() || key.find('=') != std::string_view::npos || name.front() == ';' ||
      name.front() == '[') {
    throw EIniFileError(path, "invalid key name");
  }
}

// The line end of the file's first line; LF when it has none.
std::string_view LineEndOf(std::string_view content) {
  const size_t newline = content.find('\n');
  return newline != std::string_view::npos && newline > 0 && content[newline - 1] == '\r' ? "\r\n"
                                                                                          : "\n";
}

// The file's text with `key` set to `value` in `section`.
std::string WithValue(const std::string& content, std::string_view section, std::string_view key,
                      std::string_view value) {
  const std::string_view eol = LineEndOf(content);
  const std::vector<Line> lines = SplitLines(content);
  const std::optional<SectionLines> found = FindSection(lines, section);
  std::string entry = std::string(key) + "=" + std::string(value);

  if (!found) {
    std::string text = content;
    if (!text.empty() && text.back() != '\n') text += eol;
    return text + "[" + std::string(section) + "]" + std::string(eol) + entry + std::string(eol);
  }
  if (const Line* line = FindEntry(lines, *found, key)) {
    entry = std::string(line->name) + "=" + std::string(value);
    return content.substr(0, line->begin) + entry + content.substr(line->text_end);
  }
  size_t after = found->header;
  for (size_t i = found->first; i < found->last; ++i) {
    if (!lines[i].blank) after = i;
  }
  // The new line starts after the previous one's LF. A previous line without
  // one (the file's last) gets a line end first: only an LF when it ends in a
  // CR, which reading already took for its line end, so its value stays.
  const Line& previous = lines[after];
  std::string_view previous_eol;
  if (previous.end == previous.begin || content[previous.end - 1] != '\n') {
    previous_eol = previous.text_end < previous.end ? "\n" : eol;
  }
  return content.substr(0, previous.end) + std::string(previous_eol) + entry + std::string(eol) +
         content.substr(previous.end);
}

// Parses an integer as the profile functions' callers take it.
std::optional<int32_t> ParseInteger(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  int base = 10;
  if (text.starts_with('$')) {
    base = 16;
    text.remove_prefix(1);
  } else if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  const uint64_t limit = base == 16 ? 0xFFFFFFFFu : (negative ? 0x80000000u : 0x7FFFFFFFu);
  uint64_t magnitude = 0;
  for (const char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && FoldCase(c) >= 'a' && FoldCase(c) <= 'f') {
      digit = FoldCase(c) - 'a' + 10;
    } else {
      return std::nullopt;
    }
    magnitude = magnitude * base + digit;
    if (magnitude > limit) return std::nullopt;
  }
  const auto bits = static_cast<uint32_t>(magnitude);
  return static_cast<int32_t>(negative ? 0u - bits : bits);
}

}  // namespace

EIniFileError::EIniFileError(const std::string& path, std::string reason)
    : Exception("Unable to write to " + path), reason_(std::move(reason)) {}

std::vector<std::string> IniFile::ReadSection(std::string_view section) const {
  const std::string content = ContentOrEmpty(path_);
  const std::vector<Line> lines = SplitLines(content);
  std::vector<std::string> names;
  const std::optional<SectionLines> found = FindSection(lines, section);
  if (!found) return names;
  size_t used = 1;  // the zero byte that ends the list
  for (size_t i = found->first; i < found->last; ++i) {
    if (lines[i].kind != Line::Kind::kEntry) continue;
    used += lines[i].name.size() + 1;
    if (used > kKeyListSize) break;
    names.emplace_back(lines[i].name);
  }
  return names;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view default_value) const {
  const std::string content = ContentOrEmpty(path_);
  const std::vector<Line> lines = SplitLines(content);
  std::string_view value = default_value;
  if (const std::optional<SectionLines> found = FindSection(lines, section)) {
    if (const Line* line = FindEntry(lines, *found, key)) value = line->value;
  }
  return std::string(value.substr(0, kMaxValueLength));
}

int32_t IniFile::ReadInteger(std::string_view section, std::string_view key,
                             int32_t default_value) const {
  return ParseInteger(ReadString(section, key, "")).value_or(default_value);
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  CheckWritable(path_, section, key, value);
  const std::string content = ReadWholeFile(path_).value_or(std::string());
  ReplaceFile(path_, WithValue(content, section, key, value));
}

}  // namespace halvern::platform
