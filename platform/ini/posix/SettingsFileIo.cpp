#include "platform/ini/detail/SettingsFileIo.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/ini/IniFile.h"

namespace halvern::platform::detail {
namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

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

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

// A new file beside `target`, removed again unless it was renamed over it.
class TemporaryFile {
 public:
  TemporaryFile(const std::string& target, const std::string& shown_path)
      : target_(target), shown_path_(shown_path) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100 && fd_.Get() < 0; ++attempt) {
      name_ = target + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
      // 0666 so that a new settings file gets the permissions the umask allows.
      fd_.Reset(::open(name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
      if (fd_.Get() < 0 && errno != EEXIST) break;
    }
    if (fd_.Get() < 0) throw Failure();
  }
  ~TemporaryFile() {
    if (!committed_) ::unlink(name_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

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
  EIniFileError Failure() const { return EIniFileError(shown_path_, ErrnoText()); }

  std::string target_;
  std::string shown_path_;
  std::string name_;
  FileDescriptor fd_{-1};
  bool committed_ = false;
};

// Makes the rename itself durable.
void SyncFolderOf(const std::string& path) {
  FileDescriptor dir(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() >= 0) ::fsync(dir.Get());
}

// The text of the symbolic link at `path`, or nothing when `path` is no link.
std::optional<std::string> LinkText(const std::string& path) {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  if (n < 0) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace

std::optional<std::string> ReadFileBytes(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.Get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw EIniFileError(path, ErrnoText());
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.Get(), buffer, sizeof buffer);
    if (n == 0) return content;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EIniFileError(path, ErrnoText());
    content.append(buffer, static_cast<size_t>(n));
  }
}

// A relative link leads from the link's own folder.
std::string ReplacementTarget(const std::string& path) {
  std::string target = path;
  for (int links = 0; links <= kMaxLinks; ++links) {
    const std::optional<std::string> next = LinkText(target);
    if (!next) return target;
    target = next->starts_with('/') ? *next : FolderOf(target) + *next;
  }
  throw EIniFileError(path, std::strerror(ELOOP));
}

void ReplaceFileBytes(const std::string& path, std::string_view bytes,
                      const std::string& shown_path) {
  struct stat original {};
  const bool exists = ::stat(path.c_str(), &original) == 0;
  // The rename would replace a read-only file whose folder is writable.
  if (exists && ::access(path.c_str(), W_OK) != 0) throw EIniFileError(shown_path, ErrnoText());
  TemporaryFile temporary(path, shown_path);
  if (exists) temporary.CopyOwnershipOf(original);
  temporary.Write(bytes);
  temporary.Commit();
  SyncFolderOf(path);
}

}  // namespace halvern::platform::detail
