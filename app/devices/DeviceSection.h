#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/HttpClient.h"
#include "platform/ini/IniFile.h"

namespace halvern::app {

// One device's optional section of the settings file, "[device NAME]", NAME
// being the device's name in "devices" in any letter case:
//
//   [device cam1]
//   pin=4F:1A:...:9C   ; SHA-256 fingerprints of its own certificate, comma-separated
//   ca=/etc/halvern/site-ca.pem   ; a PEM file of the authorities that sign it
//   keepalive=10       ; seconds a connection is kept for its next request, 0..60
//
// A pin is 64 hex digits once colons and blanks are removed, in either
// letter case. With pins the device's certificate must be one of them and
// `ca` is not used; with `ca` only the file's authorities are trusted; with
// neither the system's. `keepalive` out of range takes the nearest bound; a
// missing or unreadable one is 0 (a fresh connection per request).
struct DeviceSection {
  static constexpr std::string_view kSectionPrefix = "device ";
  static constexpr std::string_view kPinKey = "pin";
  static constexpr std::string_view kCaKey = "ca";
  static constexpr std::string_view kKeepAliveKey = "keepalive";
  static constexpr int kMaxKeepAlive = 60;
  // The largest ca file that is read: a bundle of authorities fits many times.
  static constexpr size_t kMaxCaFileBytes = size_t{1} << 20;

  // How the device's exchanges connect: its pins, its ca file, keep-alive.
  platform::ConnectionPolicy policy;
  // What is wrong with the section, one line each, naming the section and
  // the key ("[device cam1] pin: 'xyz' is not 64 hex digits"). While there
  // is any, the device's requests are answered 502 with them, unsent.
  std::vector<std::string> problems;
  // Whether the file has the section at all.
  bool present = false;
};

// Reads and checks the section named `section` (as the file writes it) from
// `settings` as the section of `device`: parses the pins, opens the ca file
// (which must hold a PEM certificate), brings keepalive into range. Raises
// nothing; what is wrong goes to `problems`. Touches only the ca file.
DeviceSection ReadDeviceSection(const platform::IniFile& settings, std::string_view device,
                                std::string_view section);
// The same for the section named DeviceSectionName(device).
DeviceSection ReadDeviceSection(const platform::IniFile& settings, std::string_view device);

// The section's name for `device`: "device " and the name.
std::string DeviceSectionName(std::string_view device);
// How a problem line of the section names one of its keys: "[device NAME] key:".
std::string DeviceSectionKeyText(std::string_view device, std::string_view key);
// The device a section's name is for ("cam1" for "device cam1", the prefix in
// any letter case); nothing for a section of another kind.
std::optional<std::string_view> DeviceOfSectionName(std::string_view section);

// How the device's certificate is checked, as /metrics and /status show it:
// "pin", "ca" or "system".
std::string_view TrustModeOf(const platform::ConnectionPolicy& policy);

}  // namespace halvern::app
