#include "platform/ini/detail/SettingsFileIo.h"

#include <windows.h>

#include <atomic>
#include <climits>

#include "platform/ini/IniFile.h"
#include "platform/system/win/WideText.h"

namespace halvern::platform::detail {
namespace {

using win::Utf8ToWide;

// The file attributes a replaced settings file keeps; read-only never gets
// this far (it refuses the write).
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Owns a file handle.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() { Close(); }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  HANDLE Get() const { return handle_; }
  void Reset(HANDLE handle) {
    Close();
    handle_ = handle;
  }
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  // Closes now, so that a failing close can be reported.
  bool Close() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle == INVALID_HANDLE_VALUE || ::CloseHandle(handle);
  }

 private:
  HANDLE handle_;
};

std::string LastErrorText() {
  return win::SystemErrorText(::GetLastError());
}

bool IsMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// A new file beside `target`, removed again unless it was moved over it.
class TemporaryFile {
 public:
  TemporaryFile(const std::string& target, const std::string& shown_path)
      : target_(Utf8ToWide(target)), shown_path_(shown_path) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100 && !file_.Valid(); ++attempt) {
      name_ = target_ + L".tmp" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
              std::to_wstring(counter++);
      file_.Reset(::CreateFileW(name_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!file_.Valid() && ::GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (!file_.Valid()) throw Failure();
  }
  ~TemporaryFile() {
    file_.Close();
    if (!committed_) ::DeleteFileW(name_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  void Write(std::string_view bytes) {
    while (!bytes.empty()) {
      const DWORD part = bytes.size() > INT_MAX ? INT_MAX : static_cast<DWORD>(bytes.size());
      DWORD written = 0;
      if (!::WriteFile(file_.Get(), bytes.data(), part, &written, nullptr)) throw Failure();
      bytes.remove_prefix(written);
    }
  }

  // Flushes the text to disk and moves the file over the target, with the
  // target's attributes (hidden, system...) when it had any.
  void Commit(DWORD attributes) {
    if (!::FlushFileBuffers(file_.Get()) || !file_.Close()) throw Failure();
    if ((attributes & kKeptAttributes) != 0 &&
        !::SetFileAttributesW(name_.c_str(), attributes & kKeptAttributes)) {
      throw Failure();
    }
    if (!::MoveFileExW(name_.c_str(), target_.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      throw Failure();
    }
    committed_ = true;
  }

 private:
  EIniFileError Failure() const { return EIniFileError(shown_path_, LastErrorText()); }

  std::wstring target_;
  std::string shown_path_;
  std::wstring name_;
  FileHandle file_{INVALID_HANDLE_VALUE};
  bool committed_ = false;
};

// The full form of `path` ("C:\a\b.ini" for "C:/a/./b.ini"), or `path` itself
// when the system cannot tell it.
std::wstring FullPath(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()),
                                            full.data(), nullptr);
    if (length == 0) return path;
    if (length < full.size()) return full.substr(0, length);
    full.resize(length);
  }
}

// The path that the system's final path name ("\\?\C:\..." or
// "\\?\UNC\server\...") stands for in ordinary form.
std::wstring WithoutLongPathPrefix(std::wstring path) {
  if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
  if (path.starts_with(L"\\\\?\\")) return path.substr(4);
  return path;
}

// Where the open file `file` finally is, after every link.
std::wstring FinalPathOf(HANDLE file, const std::string& path) {
  std::wstring target(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(file, target.data(),
                                                     static_cast<DWORD>(target.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) throw EIniFileError(path, LastErrorText());
    if (length < target.size()) return target.substr(0, length);
    target.resize(length);
  }
}

}  // namespace

std::optional<std::string> ReadFileBytes(const std::string& path) {
  FileHandle file(::CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) {
    if (IsMissing(::GetLastError())) return std::nullopt;
    throw EIniFileError(path, LastErrorText());
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr)) {
      throw EIniFileError(path, LastErrorText());
    }
    if (read == 0) return content;
    content.append(buffer, read);
  }
}

// A symbolic link is followed to the file it finally leads to, as the system
// resolves it; a path that leads to itself comes back as it was given.
std::string ReplacementTarget(const std::string& path) {
  const std::wstring wide = Utf8ToWide(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return path;
  }
  FileHandle file(::CreateFileW(wide.c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.Valid()) throw EIniFileError(path, LastErrorText());
  const std::wstring target = FinalPathOf(file.Get(), path);
  if (::CompareStringOrdinal(WithoutLongPathPrefix(target).c_str(), -1, FullPath(wide).c_str(), -1,
                             TRUE) == CSTR_EQUAL) {
    return path;
  }
  return win::WideToUtf8(target);
}

void ReplaceFileBytes(const std::string& path, std::string_view bytes,
                      const std::string& shown_path) {
  const DWORD attributes = ::GetFileAttributesW(Utf8ToWide(path).c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  // Moving over it would replace a read-only file whose folder is writable.
  if (exists && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    throw EIniFileError(shown_path, win::SystemErrorText(ERROR_ACCESS_DENIED));
  }
  TemporaryFile temporary(path, shown_path);
  temporary.Write(bytes);
  temporary.Commit(exists ? attributes : 0);
}

}  // namespace halvern::platform::detail
