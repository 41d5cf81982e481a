#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/Exception.h"
#include "platform/ini/IniFile.h"
#include "platform/net/ProxyTunnel.h"
#include "websocket/WebSocketClient.h"

namespace halvern::app {

// The settings file's "server" section and its keys.
inline constexpr std::string_view kServerSection = "server";
inline constexpr std::string_view kAddressKey = "address";
inline constexpr std::string_view kActiveKey = "active";
inline constexpr std::string_view kTokenKey = "token";
inline constexpr std::string_view kCAFileKey = "cafile";
inline constexpr std::string_view kProxyKey = "proxy";

// The "server" section's settings of the link, as the file writes them.
struct ServerLinkSettings {
  std::string address;  // a plain host or a ws:// / wss:// URL (ServerAddress)
  std::string token;    // sent as "Authorization: Bearer <token>"; empty for none
  std::string cafile;   // a PEM file of roots trusted besides the system's
  std::string proxy;    // http://[user:password@]host[:port]; empty: the environment's
  // Whether the bridge connects at start: "active" a number other than 0;
  // missing, empty or anything else is off.
  bool active = false;

  // The section's values as the file holds them ("" for a missing key).
  static ServerLinkSettings Read(const platform::IniFile& settings);
};

// The warning for a token that would travel unencrypted: a token with a plain
// ws:// address (a plain host included). The bridge still connects, since
// some servers sit on a trusted network.
inline constexpr std::string_view kTokenInClear =
    "the token in [server] is sent unencrypted, since the address is a plain ws:// one; use "
    "wss:// unless the network to the server is trusted";

// Takes each warning about settings that are accepted but unsafe.
using ServerLinkWarning = std::function<void(std::string_view warning)>;

// Checks the settings and sets `client` up for them: the token as an
// Authorization header of the handshake, the CA file for the TLS handler it
// creates, and the proxy (the setting, else the environment's for the
// address's scheme and host, see platform::ProxyFor). An empty address is
// no error (the bridge then makes no attempt). Returns "" when all is well,
// else the message that says which setting is refused and why; the message
// never holds the token or a proxy password. `client` is set up either way.
// Settings that are accepted but unsafe (kTokenInClear) go to `warn`, if
// given, once each; refused settings warn of nothing.
//
// Main thread, while the client has no connection.
std::string ConfigureServerLink(const ServerLinkSettings& settings, TSimpleWebSocketClient& client,
                                const platform::EnvironmentLookup& environment,
                                const ServerLinkWarning& warn = {});

}  // namespace halvern::app
