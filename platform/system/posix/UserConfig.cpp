#include "platform/system/UserConfig.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/Exception.h"

namespace halvern::platform {

namespace {

// The variable's value when it is an absolute path, "" otherwise.
std::string AbsolutePathIn(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

std::string HomeOfUser() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return {};
  }
  return found->pw_dir;
}

bool IsFolder(const std::string& path) {
  struct stat status{};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

std::string UserConfigPathHelp(const std::string& rest) {
  return "$XDG_CONFIG_HOME" + rest + ", or ~/.config" + rest + " without XDG_CONFIG_HOME";
}

std::string UserConfigHome() {
  std::string config = AbsolutePathIn("XDG_CONFIG_HOME");
  if (!config.empty()) return config;
  std::string home = AbsolutePathIn("HOME");
  if (home.empty()) home = HomeOfUser();
  if (home.empty()) {
    throw Exception("Unable to find the user's home folder: HOME is not set and the user has none");
  }
  if (home.back() != '/') home += '/';
  return home + ".config";
}

bool CreateUserFolders(const std::string& folder) {
  // Each prefix that ends before a "/", then the whole path.
  for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
    const std::string prefix = folder.substr(0, end);
    if (!prefix.empty() && prefix.back() != '/' && ::mkdir(prefix.c_str(), 0700) != 0 &&
        !(errno == EEXIST && IsFolder(prefix))) {
      if (errno == EEXIST) errno = ENOTDIR;
      return false;
    }
    if (end == std::string::npos) return true;
  }
}

}  // namespace halvern::platform
