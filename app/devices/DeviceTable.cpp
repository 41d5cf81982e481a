#include "app/devices/DeviceTable.h"

#include <optional>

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

namespace {

// The file's "[device NAME]" sections by their device, as the device names
// match (LowerCaseText, letters of the code page), not as the file's own
// section names do (ASCII letters only); the first of a name counts.
std::unordered_map<std::string, std::string> DeviceSectionsOf(const platform::IniFile& settings) {
  std::unordered_map<std::string, std::string> sections;
  for (const platform::IniFile::Line& line : settings.Lines()) {
    if (!line.section_header) continue;
    if (const std::optional<std::string_view> device = DeviceOfSectionName(line.name)) {
      sections.emplace(LowerCaseText(*device), line.name);
    }
  }
  return sections;
}

}  // namespace

std::vector<std::string> DeviceTable::LoadSections(const platform::IniFile& settings) {
  std::vector<std::string> problems;
  const std::unordered_map<std::string, std::string> sections = DeviceSectionsOf(settings);
  for (const std::string& name : Names()) {
    if (SectionOf(name) != nullptr) continue;
    const auto written = sections.find(LowerCaseText(name));
    if (written == sections.end()) continue;
    DeviceSection section = ReadDeviceSection(settings, name, written->second);
    if (!section.present) continue;
    problems.insert(problems.end(), section.problems.begin(), section.problems.end());
    SetSection(name, std::move(section));
  }
  return problems;
}

const DeviceSection* DeviceTable::SectionOf(std::string_view name) const {
  if (sections_.empty()) return nullptr;
  const auto found = sections_.find(LowerCaseText(name));
  return found == sections_.end() ? nullptr : &found->second;
}

void DeviceTable::Add(std::string line) {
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
  return line.substr(0, line.find('='));
}

std::string_view DeviceTable::ValueOf(std::string_view line) {
  const size_t equals = line.find('=');
  return equals == std::string_view::npos ? std::string_view() : line.substr(equals + 1);
}

std::string DeviceTable::BaseUrlOf(std::string_view name) const {
  const auto found = first_line_of_.find(LowerCaseText(name));
  return found == first_line_of_.end() ? std::string()
                                       : std::string(ValueOf(lines_[found->second]));
}

std::string DeviceTable::TableNameOf(std::string_view name) const {
  const auto found = first_line_of_.find(LowerCaseText(name));
  return found == first_line_of_.end() ? std::string() : std::string(NameOf(lines_[found->second]));
}

std::vector<std::string> DeviceTable::Names() const {
  std::vector<std::string> names;
  names.reserve(lines_.size());
  for (const std::string& line : lines_) names.emplace_back(NameOf(line));
  return names;
}

}  // namespace halvern::app
