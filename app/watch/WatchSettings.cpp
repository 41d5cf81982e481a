/*
 * Reads the log and status page settings from an INI file, and splits a HOST:PORT text into its
 * two parts. Reading just copies the listen text; its form is checked when ParseListenAddress gets
 * it. Every form rejected there goes through Refuse, so they share one EWatchSettingsError
 * message.
 */
#include "app/watch/WatchSettings.h"

#include <optional>

#include "base/Format.h"
#include "base/PeerText.h"
#include "text/IntegerText.h"

namespace halvern::app::watch {

namespace {

constexpr std::string_view kLocalhost = "localhost";
constexpr std::string_view kLoopback = "127.0.0.1";

[[noreturn]] void Refuse(std::string_view text) {
  throw EWatchSettingsError(
      Format("[status] listen='%s' is not HOST:PORT (for example 127.0.0.1:9107)",
             {PeerText(text)}));
}

}  // namespace

WatchSettings ReadWatchSettings(const platform::IniFile& settings) {
  WatchSettings watch;
  watch.log_requests = settings.ReadInteger(kLogSection, kRequestsKey, 0) != 0;
  watch.listen = settings.ReadString(kStatusSection, kListenKey, "");
  return watch;
}

ListenAddress ParseListenAddress(std::string_view text) {
  // The last colon divides host from port, so "[::1]:9107" splits into "[::1]" and "9107" although
  // the address has colons of its own.
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) Refuse(text);
  std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  // A colon at position 0 was refused above, so the host has a first character to look at.
  if (host.front() == '[') {
    // Three characters are the least that leave something between the brackets; "[]" is refused.
    if (host.size() < 3 || host.back() != ']') Refuse(text);
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    Refuse(text);  // an IPv6 address needs its brackets
  }
  ListenAddress address;
  address.host = host == kLocalhost ? std::string(kLoopback) : std::string(host);
  const std::optional<uint32_t> port_number = DecimalDigitsValue(port, 65535);
  if (!port_number) Refuse(text);
  address.port = static_cast<uint16_t>(*port_number);
  return address;
}

}  // namespace halvern::app::watch
