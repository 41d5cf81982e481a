#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/devices/DeviceSection.h"
#include "platform/ini/IniFile.h"
#include "text/TextCase.h"

namespace halvern::app {

// The settings file's section of devices, one key per device.
inline constexpr std::string_view kDevicesSection = "devices";

// The device table: an ordered list of text lines "name=base URL", one per key
// of the settings file's "devices" section, in file order. It is neither
// sorted nor case-sensitive: lookups compare names without regard to case
// and take the first matching line, through an index, so a lookup costs the
// same for ten devices or ten thousand. Filled once at start, then only read.
//
// Threads: filled on the main thread before anything else reads it; after
// that any thread may read it.
class DeviceTable {
 public:
  void Clear();
  void Add(std::string line);
  // Clear, then one line "name=value" per key of the settings' "devices"
  // section, in file order (a name that stands twice reads the first
  // occurrence's value both times, as IniFile reads it).
  void Load(const platform::IniFile& settings);
  const std::vector<std::string>& Lines() const { return lines_; }
  size_t Count() const { return lines_.size(); }

  // The lines as they may be shown (window, standard output, logs): a
  // password in a base URL masked ("http://admin:***@host").
  std::vector<std::string> ShownLines() const;

  // The base URL of the first line whose name equals `name` without regard
  // to case (Windows-1252 letters, SameText), compared whole; "" when none
  // does.
  std::string BaseUrlOf(std::string_view name) const;
  // The name as the first line whose name equals `name` without regard to
  // case writes it; "" when none does.
  std::string TableNameOf(std::string_view name) const;
  // Whether a line's name equals `name` without regard to case.
  bool Has(std::string_view name) const { return first_line_of_.contains(LowerCaseText(name)); }

  // Gives the device `name` (any letter case) its own section, when the
  // settings file has one; read it with ReadDeviceSection.
  void SetSection(std::string_view name, DeviceSection section);
  // Reads the section of every device that has one in `settings` (a name
  // that stands twice reads it once, as it has one base URL) and returns
  // what is wrong with them, one line each, in table order.
  std::vector<std::string> LoadSections(const platform::IniFile& settings);
  // The section of `name` (any letter case); nullptr when it has none.
  const DeviceSection* SectionOf(std::string_view name) const;

  // The name of every line, in table order.
  std::vector<std::string> Names() const;

  // A line's name is its text before the first "=", its value the text after
  // it (a line without "=" is all name and has an empty value).
  static std::string_view NameOf(std::string_view line);
  static std::string_view ValueOf(std::string_view line);

 private:
  std::vector<std::string> lines_;
  std::unordered_map<std::string, size_t> first_line_of_;    // LowerCaseText(name) -> line
  std::unordered_map<std::string, DeviceSection> sections_;  // LowerCaseText(name) -> section
};

}  // namespace halvern::app
