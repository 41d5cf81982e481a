#include "app/testing/SettingsFolder.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace halvern::app::testing {

SettingsFolder::SettingsFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "halvern-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

SettingsFolder::~SettingsFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void SettingsFolder::Write(const std::string& name, const std::string& content) const {
  std::ofstream(File(name), std::ios::binary) << content;
}

std::string SettingsFolder::Read(const std::string& name) const {
  std::ifstream file(File(name), std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

}  // namespace halvern::app::testing
