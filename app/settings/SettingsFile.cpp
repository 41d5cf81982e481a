#include "app/settings/SettingsFile.h"

#include "platform/system/System.h"
#include "platform/system/UserConfig.h"

namespace halvern::app {

namespace {

// The per-user file, inside the configuration home.
constexpr std::string_view kUserFolder = "/halvern";
constexpr std::string_view kUserFileName = "/HalvernClient.ini";

}  // namespace

SettingsFile SettingsFile::Default(SettingsHome home) {
  if (home == SettingsHome::kBesideExecutable) {
    return SettingsFile(platform::SettingsPathFor(platform::ExecutablePath()));
  }
  const std::string folder = platform::UserConfigHome() + std::string(kUserFolder);
  return SettingsFile(folder + std::string(kUserFileName), true);
}

void SettingsFile::PrepareFolder() const {
  if (!create_folder_) return;
  const size_t slash = path_.rfind('/');
  if (slash == std::string::npos || slash == 0) return;
  platform::CreateUserFolders(path_.substr(0, slash));
}

std::string DefaultSettingsHelp(SettingsHome home) {
  if (home == SettingsHome::kBesideExecutable) return "the executable's path with \".ini\"";
  return platform::UserConfigPathHelp(std::string(kUserFolder) + std::string(kUserFileName));
}

}  // namespace halvern::app
