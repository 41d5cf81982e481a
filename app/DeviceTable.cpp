/*
 * Keeps the device lines in file order and finds them through first_line_of_, which maps a
 * lower-cased name to the index of its first line. Load fills the lines and drops all sections, so
 * LoadSections, which goes by the names in the table, has to come after it.
 */
#include "app/DeviceTable.h"

#include "platform/http/DeviceCredentials.h"

namespace halvern::app {

void DeviceTable::Clear() {
  lines_.clear();
  first_line_of_.clear();
  sections_.clear();
}

void DeviceTable::SetSection(std::string_view name, DeviceSection section) {
  sections_[LowerCaseText(name)] = std::move(section);
}

std::vector<std::string> DeviceTable::LoadSections(const platform::IniFile& settings) {
  std::vector<std::string> problems;
  for (const std::string& name : Names()) {
    // Names that differ only in case share one section, so its problems are listed once. A section
    // already set is kept.
    if (SectionOf(name) != nullptr) continue;
    DeviceSection section = ReadDeviceSection(settings, name);
    if (!section.present) continue;
    problems.insert(problems.end(), section.problems.begin(), section.problems.end());
    SetSection(name, std::move(section));
  }
  return problems;
}

const DeviceSection* DeviceTable::SectionOf(std::string_view name) const {
  // The pointer returned below leads into sections_, so Clear and Load invalidate it.
  if (sections_.empty()) return nullptr;
  const auto found = sections_.find(LowerCaseText(name));
  return found == sections_.end() ? nullptr : &found->second;
}

void DeviceTable::Add(std::string line) {
  // emplace leaves an existing entry alone, so the first of several equal names wins. It must run
  // before the push: lines_.size() is still the new line's index, and `line` has not been moved
  // from.
  first_line_of_.emplace(LowerCaseText(NameOf(line)), lines_.size());
  lines_.push_back(std::move(line));
}

void DeviceTable::Load(const platform::IniFile& settings) {
  Clear();
  for (const std::string& name : settings.ReadSection(kDevicesSection)) {
    Add(name + "=" + settings.ReadString(kDevicesSection, name, ""));
  }
}

std::vector<std::string> DeviceTable::ShownLines() const {
  std::vector<std::string> shown;
  shown.reserve(lines_.size());
  for (const std::string& line : lines_) {
    if (line.find('=') == std::string::npos) {
      shown.push_back(line);
    } else {
      shown.push_back(std::string(NameOf(line)) + "=" + platform::MaskPassword(ValueOf(line)));
    }
  }
  return shown;
}

std::string_view DeviceTable::NameOf(std::string_view line) {
  // Without "=", find gives npos and the whole line is the name.
  return line.substr(0, line.find('='));
}

std::string_view DeviceTable::ValueOf(std::string_view line) {
  const size_t equals = line.find('=');
  return equals == std::string_view::npos ? std::string_view() : line.substr(equals + 1);
}

std::string DeviceTable::BaseUrlOf(std::string_view name) const {
  const auto found = first_line_of_.find(LowerCaseText(name));
  // An unknown name and a line with an empty value both give "".
  return found == first_line_of_.end() ? std::string() : std::string(ValueOf(lines_[found->second]));
}

std::vector<std::string> DeviceTable::Names() const {
  std::vector<std::string> names;
  names.reserve(lines_.size());
  for (const std::string& line : lines_) names.emplace_back(NameOf(line));
  return names;
}

}  // namespace halvern::app
