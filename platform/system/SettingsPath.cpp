#include "platform/system/System.h"
#include "platform/system/detail/FolderSeparators.h"

namespace halvern::platform {

std::string SettingsPathFor(std::string_view executable_path) {
  const size_t name_start = executable_path.find_last_of(detail::kFolderSeparators) + 1;  // npos + 1 == 0
  const size_t dot = executable_path.rfind('.');
  std::string path(executable_path);
  if (dot != std::string_view::npos && dot >= name_start) path.resize(dot);
  return path + ".ini";
}

}  // namespace halvern::platform
