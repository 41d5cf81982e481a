#pragma once

#include <string>

namespace halvern::app::testing {

// A fresh temporary folder for one test's settings file (and program copy),
// removed with everything in it when the object goes.
class SettingsFolder {
 public:
  SettingsFolder();
  ~SettingsFolder();
  SettingsFolder(const SettingsFolder&) = delete;
  SettingsFolder& operator=(const SettingsFolder&) = delete;

  const std::string& Path() const { return path_; }
  // The full path of `name` inside the folder.
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Writes `content` to `name`, replacing it.
  void Write(const std::string& name, const std::string& content) const;
  // The bytes of `name`; "" when it cannot be read.
  std::string Read(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace halvern::app::testing
