/*
 * Turns a device's own settings section into a connection policy: pinned fingerprints, a CA file
 * and a keep-alive time. ReadDeviceSection drives the helpers, which write into the one
 * DeviceSection it returns. A value that cannot be used becomes a line in `problems` and is left
 * out of the policy, so one bad entry does not stop the rest from being read.
 */
#include "app/DeviceSection.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "text/TextCase.h"

namespace halvern::app {

namespace {

constexpr std::string_view kSectionPrefix = DeviceSection::kSectionPrefix;
constexpr std::string_view kPinKey = DeviceSection::kPinKey;
constexpr std::string_view kCaKey = DeviceSection::kCaKey;
constexpr std::string_view kKeepAliveKey = DeviceSection::kKeepAliveKey;
constexpr std::string_view kPemCertificate = "-----BEGIN CERTIFICATE-----";

// Strips blanks and tabs only. The result is a view into `text` and must not outlive it.
std::string_view Trimmed(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// "[device NAME] key: '" + quoted + "' " + what.
std::string Problem(std::string_view device, std::string_view key, std::string_view quoted,
                    std::string_view what) {
  std::string problem = DeviceSectionKeyText(device, key);
  problem.append(" '").append(quoted).append("' ").append(what);
  return problem;
}

// Takes the value as a comma-separated list and skips empty pieces. At the last piece `comma` is
// the value's size, so `start` passes it and the loop ends: for "ab,cd" `start` goes 0, 3, 6.
void ReadPins(std::string_view value, std::string_view device, DeviceSection& section) {
  size_t start = 0;
  while (start <= value.size()) {
    const size_t comma = std::min(value.find(',', start), value.size());
    const std::string_view pin = Trimmed(value.substr(start, comma - start));
    start = comma + 1;
    if (pin.empty()) continue;
    if (const auto fingerprint = platform::ParseFingerprint(pin)) {
      section.policy.pins.push_back(*fingerprint);
    } else {
      section.problems.push_back(
          Problem(device, kPinKey, pin, "is not a SHA-256 fingerprint (64 hex digits)"));
    }
  }
}

void ReadCaFile(const std::string& path, std::string_view device, DeviceSection& section) {
  std::ifstream file(path, std::ios::binary);
  std::string text;
  if (file) text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  // Reading through the buffer iterators leaves the stream's state alone, so this catches a file
  // that did not open.
  if (!file && !file.eof()) {
    section.problems.push_back(Problem(device, kCaKey, path, "cannot be read"));
  } else if (text.find(kPemCertificate) == std::string::npos) {
    section.problems.push_back(Problem(device, kCaKey, path, "holds no PEM certificate"));
  } else {
    // Only the path is kept; the text read above serves the check alone.
    section.policy.ca_file = path;
  }
}

}  // namespace

std::string DeviceSectionName(std::string_view device) {
  return std::string(kSectionPrefix) + std::string(device);
}

// Built by appends: GCC 12 warns falsely (-Wrestrict) about chains of
// "literal" + std::string.
std::string DeviceSectionKeyText(std::string_view device, std::string_view key) {
  std::string text = "[";
  text.append(kSectionPrefix).append(device).append("] ").append(key).append(":");
  return text;
}

std::optional<std::string_view> DeviceOfSectionName(std::string_view section) {
  // The `<=` also turns away a bare prefix with no device name after it. The prefix matches in any
  // case, which needs kSectionPrefix itself to be in lower case.
  if (section.size() <= kSectionPrefix.size() ||
      LowerCaseText(section.substr(0, kSectionPrefix.size())) != kSectionPrefix) {
    return std::nullopt;
  }
  return section.substr(kSectionPrefix.size());
}

DeviceSection ReadDeviceSection(const platform::IniFile& settings, std::string_view device) {
  const std::string name = DeviceSectionName(device);
  DeviceSection section;
  // A section without keys counts as absent.
  section.present = !settings.ReadSection(name).empty();
  if (!section.present) return section;
  ReadPins(settings.ReadString(name, kPinKey, ""), device, section);
  // Pins must be read first: once one is accepted, the CA file is neither opened nor reported on.
  if (const std::string ca = std::string(Trimmed(settings.ReadString(name, kCaKey, "")));
      !ca.empty() && section.policy.pins.empty()) {
    ReadCaFile(ca, device, section);
  }
  // Out-of-range numbers are pulled to the nearest limit without a problem line: -5 becomes 0.
  section.policy.keep_alive_seconds =
      std::clamp(settings.ReadInteger(name, kKeepAliveKey, 0), 0, DeviceSection::kMaxKeepAlive);
  return section;
}

std::string_view TrustModeOf(const platform::ConnectionPolicy& policy) {
  if (!policy.pins.empty()) return "pin";
  if (!policy.ca_file.empty()) return "ca";
  return "system";
}

}  // namespace halvern::app
