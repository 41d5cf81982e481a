#include "platform/system/UserConfig.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <cerrno>

#include "base/Exception.h"
#include "platform/system/detail/FolderSeparators.h"
#include "platform/system/win/WideText.h"

namespace halvern::platform {

namespace {

// Frees what SHGetKnownFolderPath hands out.
struct TaskMemory {
  wchar_t* text = nullptr;
  ~TaskMemory() { ::CoTaskMemFree(text); }
};

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    default:
      return EIO;
  }
}

bool IsSeparator(char c) {
  return detail::kFolderSeparators.find(c) != std::string_view::npos;
}

// Whether `prefix` of a path names a folder that may have to be made: not a
// drive ("C:"), not the server or share of a network path ("\\server",
// "\\server\share", "\\?\C:"), not the empty text before a separator.
bool NeedsMaking(const std::string& prefix) {
  if (prefix.empty() || IsSeparator(prefix.back())) return false;
  if (prefix.size() == 2 && prefix[1] == ':') return false;
  if (prefix.size() < 2 || !IsSeparator(prefix[0]) || !IsSeparator(prefix[1])) return true;
  size_t separators = 0;
  for (size_t i = 2; i < prefix.size(); ++i) separators += IsSeparator(prefix[i]) ? 1 : 0;
  return separators > 1;
}

// Makes one folder; true when it is there afterwards.
bool MakeFolder(const std::string& path) {
  const std::wstring wide = win::Utf8ToWide(path);
  if (::CreateDirectoryW(wide.c_str(), nullptr)) return true;
  const DWORD error = ::GetLastError();
  if (error != ERROR_ALREADY_EXISTS) {
    errno = ErrnoOf(error);
    return false;
  }
  if (IsFolder(wide)) return true;
  errno = ENOTDIR;
  return false;
}

}  // namespace

std::string UserConfigPathHelp(const std::string& rest) {
  std::string path = "%APPDATA%" + rest;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::string UserConfigHome() {
  TaskMemory folder;
  const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr,
                                                &folder.text);
  if (FAILED(result) || folder.text == nullptr || folder.text[0] == L'\0') {
    throw Exception("Unable to find the user's application data folder: " +
                    win::SystemErrorText(static_cast<unsigned long>(result)));
  }
  return win::WideToUtf8(folder.text);
}

// The user's own folders inherit the user's private access rights from the
// folder above them (%APPDATA% is the user's alone), which is what mode 0700
// gives on Linux.
bool CreateUserFolders(const std::string& folder) {
  // Each prefix that ends before a separator, then the whole path.
  for (size_t end = folder.find_first_of(detail::kFolderSeparators, 1);;
       end = folder.find_first_of(detail::kFolderSeparators, end + 1)) {
    const std::string prefix = folder.substr(0, end);
    if (NeedsMaking(prefix) && !MakeFolder(prefix)) return false;
    if (end == std::string::npos) return true;
  }
}

}  // namespace halvern::platform
