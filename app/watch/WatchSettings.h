#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/Exception.h"
#include "platform/ini/IniFile.h"

namespace halvern::app::watch {

// A setting of the log or the status page that cannot be used.
class EWatchSettingsError : public Exception {
 public:
  using Exception::Exception;
};

// What the settings file says about the log and the status page:
//
//   [log]
//   requests=1              ; one line per relayed request (off by default)
//   [status]
//   listen=127.0.0.1:9107   ; the status page's address (no page without it)
struct WatchSettings {
  bool log_requests = false;
  std::string listen;  // "" = no status page
};

inline constexpr std::string_view kLogSection = "log";
inline constexpr std::string_view kRequestsKey = "requests";
inline constexpr std::string_view kStatusSection = "status";
inline constexpr std::string_view kListenKey = "listen";

WatchSettings ReadWatchSettings(const platform::IniFile& settings);

// Where the status page listens: a numeric address and a port (0: any free one).
struct ListenAddress {
  std::string host;
  uint16_t port = 0;
};

// Reads HOST:PORT: an IPv4 address, an IPv6 address in brackets, or
// "localhost" (127.0.0.1). The host is never implied, so that the page is
// reachable from other machines only when an address says so explicitly.
// Raises EWatchSettingsError otherwise.
ListenAddress ParseListenAddress(std::string_view text);

}  // namespace halvern::app::watch
