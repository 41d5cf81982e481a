#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/Exception.h"

namespace halvern::app {

// An "address" setting that names no server the bridge may connect to. The
// message quotes the address (made fit to show) and says what is wrong.
class EServerAddress : public Exception {
 public:
  using Exception::Exception;
};

// The server as the "address" setting names it, in one of two forms:
//   - a plain host: a host name, an IPv4 address or a bracketed IPv6
//     address, reached at ws://<host>:7001;
//   - a ws:// or wss:// URL with an optional port, path and query (RFC 3986
//     characters, anything else percent-encoded; no user information, no
//     fragment, no "devices" parameter of its own).
// Anything else is refused, so that no text of the setting can move the
// connection to another port or path or change the query the server reads.
class ServerAddress {
 public:
  // The port of the plain host form.
  static constexpr uint16_t kPlainPort = 7001;

  // Raises EServerAddress for anything but the two forms (an empty address
  // included).
  static ServerAddress Parse(std::string_view address);

  // The connection URL announcing `names` (device names in the local code
  // page): for a plain host "ws://<host>:<plain_port>?devices=<list>", for a
  // URL the URL with "devices=<list>" added to its query (DeviceList).
  std::string ConnectionUrl(const std::vector<std::string>& names,
                            uint16_t plain_port = kPlainPort) const;

  // wss://.
  bool Secure() const { return secure_; }
  // The host as written; an IPv6 address keeps its brackets.
  const std::string& Host() const { return host_; }

 private:
  ServerAddress() = default;

  std::string text_;
  std::string host_;
  bool url_ = false;
  bool secure_ = false;
  bool has_query_ = false;
};

// The value of the "devices" query parameter: each name converted to UTF-8
// and percent-encoded except for RFC 3986's unreserved characters (letters,
// digits, "-", ".", "_", "~"), joined by literal ",". Names made only of
// those characters go to the wire as they are.
std::string DeviceList(const std::vector<std::string>& names);

}  // namespace halvern::app
