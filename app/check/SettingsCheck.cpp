#include "app/check/SettingsCheck.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <unordered_map>

#include "app/check/detail/SettingsLine.h"
#include "app/devices/DeviceUrl.h"
#include "app/server/ServerAddress.h"
#include "app/watch/WatchSettings.h"
#include "text/IntegerText.h"
#include "text/TextCase.h"
#include "text/UTF8.h"

namespace halvern::app::check {

namespace {

using detail::SettingsLine;
using platform::IniFile;

// A key of a known section, and what it tells of a value the bridge cannot
// take as written (nothing when it can).
using ValueRule = std::function<std::optional<SettingsLine::Finding>(
    const IniFile::Line& line, const CheckedSettings& settings)>;

struct KeyRule {
  std::string_view key;
  ValueRule check;  // empty: any value
};

// The sections whose keys the bridge knows. [devices] takes any key and has
// checks of its own (CheckDeviceLine). Other sections are not the bridge's and
// are not reported. The per-device sections ("[device NAME]") have checks of
// their own (CheckDeviceSectionLine).
struct SectionRule {
  std::string_view section;
  std::vector<KeyRule> keys;
};

std::optional<SettingsLine::Finding> CheckActive(const IniFile::Line& line,
                                                 const CheckedSettings&) {
  if (TextToInt32(line.value)) return std::nullopt;
  return SettingsLine::Finding{"not a number", "the bridge starts inactive"};
}

// A relay bound: what RelaySettings::Read made of the value, compared with
// the value as written.
ValueRule RelayBound(int64_t lowest, int64_t highest, int64_t fallback,
                     std::function<int64_t(const RelaySettings&)> taken) {
  return [=](const IniFile::Line& line,
             const CheckedSettings& settings) -> std::optional<SettingsLine::Finding> {
    const std::optional<int32_t> written = TextToInt32(line.value);
    const std::string range = std::to_string(lowest) + ".." + std::to_string(highest);
    if (!written) {
      return SettingsLine::Finding{"not a number (" + range + ")",
                                   "the bridge uses the default " + std::to_string(fallback)};
    }
    if (*written == taken(settings.relay)) return std::nullopt;
    return SettingsLine::Finding{"out of range " + range,
                                 "the bridge uses " + std::to_string(taken(settings.relay))};
  };
}

// The bridge sends the token with every handshake, also over plain ws://.
std::optional<SettingsLine::Finding> CheckToken(const IniFile::Line& line,
                                                const CheckedSettings& settings) {
  if (line.value.empty()) return std::nullopt;
  try {
    if (ServerAddress::Parse(settings.link.address).Secure()) return std::nullopt;
  } catch (const EServerAddress&) {
    return std::nullopt;  // the address itself is reported
  }
  return SettingsLine::Finding{"the token on a plain ws:// link travels unencrypted",
                               "the bridge sends it anyway; use a wss:// address"};
}

std::optional<SettingsLine::Finding> CheckListen(const IniFile::Line& line,
                                                 const CheckedSettings&) {
  if (line.value.empty()) return std::nullopt;
  try {
    watch::ParseListenAddress(line.value);
    return std::nullopt;
  } catch (const watch::EWatchSettingsError& error) {
    return SettingsLine::Finding{error.Message(), "the bridge runs without its status page"};
  }
}

const std::vector<SectionRule>& KnownSections() {
  static const std::vector<SectionRule> rules = {
      {kServerSection,
       {{kAddressKey, {}},
        {kActiveKey, CheckActive},
        {kTokenKey, CheckToken},
        {kCAFileKey, {}},
        {kProxyKey, {}}}},
      {RelaySettings::kSection,
       {{RelaySettings::kParallelKey,
         RelayBound(1, RelaySettings::kMaxParallel, RelaySettings::kDefaultParallel,
                    [](const RelaySettings& relay) { return int64_t{relay.parallel}; })},
        {RelaySettings::kMaxBodyKey,
         RelayBound(
             1, static_cast<int64_t>(RelaySettings::kMaxMaxBody),
             static_cast<int64_t>(RelaySettings::kDefaultMaxBody),
             [](const RelaySettings& relay) { return static_cast<int64_t>(relay.max_body); })},
        {RelaySettings::kMaxWaitingBytesKey,
         RelayBound(static_cast<int64_t>(RelaySettings::kMinMaxWaitingBytes),
                    static_cast<int64_t>(RelaySettings::kMaxMaxWaitingBytes),
                    static_cast<int64_t>(RelaySettings::kDefaultMaxWaitingBytes),
                    [](const RelaySettings& relay) {
                      return static_cast<int64_t>(relay.max_waiting_bytes);
                    })}}},
      {watch::kLogSection, {{watch::kRequestsKey, {}}}},
      {watch::kStatusSection, {{watch::kListenKey, CheckListen}}},
  };
  return rules;
}

const SectionRule* RuleFor(std::string_view section) {
  for (const SectionRule& rule : KnownSections()) {
    if (detail::SameName(rule.section, section)) return &rule;
  }
  return nullptr;
}

// Whether the file can be read at all; a finding for the report when not.
std::optional<std::string> FileProblem(const std::string& path) {
  std::error_code error;
  const std::filesystem::path file(std::u8string(path.begin(), path.end()));
  if (!std::filesystem::exists(file, error)) {
    return "does not exist: the bridge would start inactive, with no devices";
  }
  if (!std::ifstream(file, std::ios::binary)) {
    return "cannot be read: the bridge would start inactive, with no devices";
  }
  return std::nullopt;
}

// The lines of [devices]: a line without "=", a name that stands twice, a
// value that is no http:// base URL.
void CheckDeviceLine(const IniFile::Line& line,
                     std::unordered_map<std::string, size_t>& first_line_of, CheckReport& report) {
  const auto [first, added] = first_line_of.emplace(LowerCaseText(line.name), line.number);
  if (!added) {
    report.Add(SettingsLine(line).Item(
        {"the device name stands twice (first on line " + std::to_string(first->second) + ")",
         "requests for it go to the device of line " + std::to_string(first->second)}));
  } else if (!line.has_equals) {
    report.Add(SettingsLine(line).Item(
        {"a device line without \"=\"", "the device has no base URL; its requests are refused"}));
  } else if (!HasHttpBase(line.value)) {
    report.Add(SettingsLine(line).Item(
        {"not an absolute http:// or https:// URL with a host", "its requests are refused"}));
  }
}

// A line of a device's own section: a key the bridge does not know, and
// what the section's reader (the bridge's own) finds wrong with pin, ca or
// keepalive. The section of a device the table lacks is reported at its
// header.
void CheckDeviceSectionLine(const IniFile::Line& line, std::string_view device,
                            const CheckedSettings& settings, CheckReport& report) {
  if (!settings.devices.Has(device)) return;
  const bool known = detail::SameName(line.name, DeviceSection::kPinKey) ||
                     detail::SameName(line.name, DeviceSection::kCaKey) ||
                     detail::SameName(line.name, DeviceSection::kKeepAliveKey);
  if (!known) {
    report.Add(SettingsLine(line).Item({"unknown key in [" + line.section + "]", "ignored"}));
    return;
  }
  if (detail::SameName(line.name, DeviceSection::kKeepAliveKey)) {
    const std::optional<int32_t> written = TextToInt32(line.value);
    const DeviceSection* section = settings.devices.SectionOf(device);
    const int taken = section != nullptr ? section->policy.keep_alive_seconds : 0;
    if (!written || *written != taken) {
      report.Add(SettingsLine(line).Item(
          {"not a number of seconds 0.." + std::to_string(DeviceSection::kMaxKeepAlive),
           "the bridge keeps connections for " + std::to_string(taken) + " s"}));
    }
    return;
  }
  const DeviceSection* section = settings.devices.SectionOf(device);
  if (section == nullptr) return;
  // The section's findings name the device as the table writes it.
  const std::string prefix =
      DeviceSectionKeyText(settings.devices.TableNameOf(device), LowerCaseText(line.name));
  for (const std::string& problem : section->problems) {
    if (!problem.starts_with(prefix)) continue;
    report.Add(
        SettingsLine(line).Item({problem.substr(problem.find("] ") + 2),
                                 "the device's requests are answered 502 without asking it"}));
  }
}

// Each line of a known section: a key the bridge does not know, a key that
// stands twice, a value that is taken otherwise.
void CheckKnownLine(const SectionRule& rule, const IniFile::Line& line,
                    const CheckedSettings& settings,
                    std::unordered_map<std::string, size_t>& first_line_of, CheckReport& report) {
  const auto key = std::find_if(rule.keys.begin(), rule.keys.end(), [&](const KeyRule& known) {
    return detail::SameName(known.key, line.name);
  });
  if (key == rule.keys.end()) {
    report.Add(SettingsLine(line).Item({"unknown key in [" + line.section + "]", "ignored"}));
    return;
  }
  const std::string folded = LowerCaseText(line.section) + "/" + LowerCaseText(line.name);
  const auto [first, added] = first_line_of.emplace(folded, line.number);
  if (!added) {
    report.Add(SettingsLine(line).Item(
        {"the key stands twice", "the bridge reads line " + std::to_string(first->second)}));
    return;
  }
  if (!key->check) return;
  if (const std::optional<SettingsLine::Finding> finding = key->check(line, settings)) {
    report.Add(SettingsLine(line).Item(*finding));
  }
}

void CheckLines(const IniFile& ini, const CheckedSettings& settings, CheckReport& report) {
  std::unordered_map<std::string, size_t> first_device_of;
  std::unordered_map<std::string, size_t> first_key_of;
  std::unordered_map<std::string, size_t> first_section_of;
  bool repeated = false;  // the line stands in a section's second occurrence, never read
  for (const IniFile::Line& line : ini.Lines()) {
    if (line.section_header) {
      const auto [first, added] = first_section_of.emplace(LowerCaseText(line.name), line.number);
      repeated = !added;
      if (repeated && (RuleFor(line.name) || detail::SameName(line.name, kDevicesSection))) {
        report.Add(SettingsLine(line).Item(
            {"the section stands twice (first on line " + std::to_string(first->second) + ")",
             "the lines under this one are ignored"}));
      }
      const std::optional<std::string_view> device = DeviceOfSectionName(line.name);
      if (!repeated && device && !settings.devices.Has(*device)) {
        report.Add(SettingsLine(line).Item(
            {"a [device NAME] section without a device in [devices]", "ignored"}));
      }
    } else if (line.section.empty()) {
      report.Add(SettingsLine(line).Item({"outside any section", "ignored"}));
    } else if (repeated) {
      continue;
    } else if (detail::SameName(line.section, kDevicesSection)) {
      CheckDeviceLine(line, first_device_of, report);
    } else if (const std::optional<std::string_view> device = DeviceOfSectionName(line.section)) {
      CheckDeviceSectionLine(line, *device, settings, report);
    } else if (const SectionRule* rule = RuleFor(line.section)) {
      CheckKnownLine(*rule, line, settings, first_key_of, report);
    }
  }
}

// A bridge that is switched off connects to nothing, however good the rest.
constexpr std::string_view kInactive =
    "the bridge is switched off (active=0 or no active in [server]): it makes no connection "
    "until \"Ativo\" is ticked in its window or active=1 is set in [server]";

// A refusal of the whole link: the bridge makes no connection.
CheckItem Unusable(std::string name, std::string text) {
  return {std::move(name), Verdict::kFailed, text, {{"problem", text}}};
}

// The link as the bridge would open it: a refusal makes the settings unusable.
void CheckLink(CheckedSettings& settings, TSimpleWebSocketClient& client, CheckReport& report) {
  const std::string refusal = ConfigureServerLink(settings.link, client, std::getenv);
  if (settings.link.address.empty()) {
    return report.Add(Unusable("address",
                               "no server address in [server]: the bridge makes no "
                               "connection"));
  }
  if (!refusal.empty()) return report.Add(Unusable("address", refusal));
  const ServerAddress server = ServerAddress::Parse(settings.link.address);
  if (settings.devices.Count() == 0) {
    return report.Add(
        Unusable("devices", "no device in [devices]: the bridge makes no connection"));
  }
  settings.url = server.ConnectionUrl(settings.devices.Names());
  settings.usable = true;
  if (!settings.link.active) {
    report.Add({"active",
                Verdict::kFailed,
                std::string(kInactive),
                {{"problem", std::string(kInactive)}}});
  }
}

}  // namespace

CheckedSettings CheckSettings(const std::string& path, TSimpleWebSocketClient& client,
                              CheckReport& report) {
  report.BeginStep(CheckStep::kSettings);
  CheckedSettings settings;
  // The path is the system's (UTF-8); the report's texts are program text.
  const std::string shown = Utf8ToCodePage(path);
  if (const std::optional<std::string> problem = FileProblem(path)) {
    report.Add({"file",
                Verdict::kFailed,
                shown + " " + *problem,
                {{"path", shown}, {"problem", *problem}}});
    return settings;
  }
  const IniFile ini(path);
  report.Add({"file",
              Verdict::kOk,
              shown + " (" + std::string(ini.EncodingName()) + ")",
              {{"path", shown}, {"encoding", std::string(ini.EncodingName())}}});
  settings.devices.Load(ini);
  settings.devices.LoadSections(ini);  // its findings are reported line by line
  settings.link = ServerLinkSettings::Read(ini);
  settings.relay = RelaySettings::Read(ini);
  CheckLines(ini, settings, report);
  CheckLink(settings, client, report);
  return settings;
}

}  // namespace halvern::app::check
