#pragma once

#include <string>
#include <string_view>

namespace halvern::app {

// Where a build keeps its settings when the command line names no file.
enum class SettingsHome {
  // The portable build: beside the executable, named like it with ".ini".
  kBesideExecutable,
  // The packaged build: the user's own $XDG_CONFIG_HOME/halvern/HalvernClient.ini
  // (~/.config/halvern/HalvernClient.ini when XDG_CONFIG_HOME is unset), so an
  // installed program never writes beside itself in /usr/bin.
  kUserConfig,
};

// The settings file that the main window reads at start and writes at exit,
// and whether its folder is the program's to make. A plain value: copy it
// freely; nothing here touches the file system until PrepareFolder.
class SettingsFile {
 public:
  // A file named by the caller (--settings, a test): its folder must exist.
  SettingsFile(std::string path) : path_(std::move(path)) {}
  SettingsFile(const char* path) : path_(path) {}

  // The build's default file. Raises halvern::Exception when it cannot be
  // found (no executable path; no home folder for kUserConfig).
  static SettingsFile Default(SettingsHome home);

  const std::string& Path() const { return path_; }

  // Called before each write. For the per-user default, makes the file's
  // folder (and those above it, mode 0700) when missing; otherwise nothing.
  // A folder that cannot be made is left to the write that follows, which
  // then fails with "Unable to write to <path>: <the system's reason>".
  void PrepareFolder() const;

 private:
  SettingsFile(std::string path, bool create_folder)
      : path_(std::move(path)), create_folder_(create_folder) {}

  std::string path_;
  bool create_folder_ = false;
};

// Where the file is without --settings, as --help says it.
std::string DefaultSettingsHelp(SettingsHome home);

}  // namespace halvern::app
