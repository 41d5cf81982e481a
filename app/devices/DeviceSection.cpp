/*
 * Reads a device's section of the settings into the policy for its connections: pins, a ca file
 * and a keep-alive time. A pin or ca file that cannot be used becomes a text in `problems`, and
 * reading goes on with the rest. Usable pins take precedence over the ca file, which is then not
 * even opened, and TrustModeOf reports in the same order. The name helpers build a device's
 * section name and take it apart again.
 */
#include "app/devices/DeviceSection.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "text/TextCase.h"
#include "text/Trim.h"
#include "text/UTF8.h"

namespace halvern::app {

namespace {

constexpr std::string_view kSectionPrefix = DeviceSection::kSectionPrefix;
constexpr std::string_view kPinKey = DeviceSection::kPinKey;
constexpr std::string_view kCaKey = DeviceSection::kCaKey;
constexpr std::string_view kKeepAliveKey = DeviceSection::kKeepAliveKey;
constexpr std::string_view kPemCertificate = "-----BEGIN CERTIFICATE-----";

// "[device NAME] key: '" + quoted + "' " + what.
std::string Problem(std::string_view device, std::string_view key, std::string_view quoted,
                    std::string_view what) {
  std::string problem = DeviceSectionKeyText(device, key);
  problem.append(" '").append(quoted).append("' ").append(what);
  return problem;
}

void ReadPins(std::string_view value, std::string_view device, DeviceSection& section) {
  size_t start = 0;
  // With "ab,cd" `start` goes 0, 3, 6 and the loop ends, as 6 is past the size of 5. An empty
  // value or a trailing comma gives one more, empty piece, which is skipped.
  while (start <= value.size()) {
    const size_t comma = std::min(value.find(',', start), value.size());
    const std::string_view pin = TrimBlanks(value.substr(start, comma - start));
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

// The ca file's text, or why it cannot be taken: it is read only when it is a
// regular file of at most kMaxCaFileBytes, so a typo that names a device
// node or a pipe neither blocks nor fills the memory. `path` is in UTF-8.
std::string ReadCaText(const std::string& path, std::string& failure) {
  // Going through u8string makes the path take the bytes as UTF-8 instead of the platform's narrow
  // encoding.
  const std::filesystem::path file(std::u8string(path.begin(), path.end()));
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(file, error);
  if (error || !std::filesystem::is_regular_file(status)) {
    // A directory exists but is not a regular file; a missing file ends as "cannot be read".
    failure = std::filesystem::exists(status) ? "is not a regular file" : "cannot be read";
    return {};
  }
  std::ifstream stream(file, std::ios::binary);
  // One byte more than allowed is asked for: a file of exactly the limit passes, and a larger one
  // is noticed without reading all of it.
  std::string text(DeviceSection::kMaxCaFileBytes + 1, '\0');
  stream.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets both the fail and the end-of-file bit, which is the normal
  // case. Failing without end of file means that the file did not open or could not be read.
  if (stream.bad() || (!stream && !stream.eof())) {
    failure = "cannot be read";
    return {};
  }
  text.resize(static_cast<size_t>(stream.gcount()));
  if (text.size() > DeviceSection::kMaxCaFileBytes) failure = "is larger than 1 MiB";
  return text;
}

// Problems quote the path as it was written, while the policy gets it in UTF-8. Only the PEM
// marker is looked for here; the certificate itself is not parsed.
void ReadCaFile(const std::string& path, std::string_view device, DeviceSection& section) {
  const std::string utf8 = CodePageToUtf8(path);
  std::string failure;
  const std::string text = ReadCaText(utf8, failure);
  if (!failure.empty()) {
    section.problems.push_back(Problem(device, kCaKey, path, failure));
  } else if (text.find(kPemCertificate) == std::string::npos) {
    section.problems.push_back(Problem(device, kCaKey, path, "holds no PEM certificate"));
  } else {
    section.policy.ca_file = utf8;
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

// The prefix matches in any letter case, but the device keeps its own: "DEVICE Cam" gives "Cam". A
// bare prefix names no device. The result is a view into `section` and must not outlive its text.
std::optional<std::string_view> DeviceOfSectionName(std::string_view section) {
  if (section.size() <= kSectionPrefix.size() ||
      LowerCaseText(section.substr(0, kSectionPrefix.size())) != kSectionPrefix) {
    return std::nullopt;
  }
  return section.substr(kSectionPrefix.size());
}

DeviceSection ReadDeviceSection(const platform::IniFile& settings, std::string_view device) {
  return ReadDeviceSection(settings, device, DeviceSectionName(device));
}

DeviceSection ReadDeviceSection(const platform::IniFile& settings, std::string_view device,
                                std::string_view section_name) {
  const std::string name(section_name);
  DeviceSection section;
  section.present = !settings.ReadSection(name).empty();
  // A section without entries counts as absent and leaves the policy at its defaults.
  if (!section.present) return section;
  ReadPins(settings.ReadString(name, kPinKey, ""), device, section);
  if (const std::string ca = std::string(TrimBlanks(settings.ReadString(name, kCaKey, "")));
      !ca.empty() && section.policy.pins.empty()) {
    ReadCaFile(ca, device, section);
  }
  // A missing or negative value gives 0, which keeps no connection; one above the maximum is
  // lowered to it without an entry in `problems`.
  section.policy.keep_alive_seconds =
      std::clamp(settings.ReadInteger(name, kKeepAliveKey, 0), 0, DeviceSection::kMaxKeepAlive);
  return section;
}

// A ca file that was refused leaves `ca_file` empty, so without pins the answer is then "system".
std::string_view TrustModeOf(const platform::ConnectionPolicy& policy) {
  if (!policy.pins.empty()) return "pin";
  if (!policy.ca_file.empty()) return "ca";
  return "system";
}

}  // namespace halvern::app
