#include "app/server/ServerLink.h"

#include <algorithm>

#include "app/server/ServerAddress.h"

namespace halvern::app {

namespace {

constexpr std::string_view kBearer = "Authorization: Bearer ";
constexpr std::string_view kBadToken =
    "The token in [server] holds a character that an HTTP header cannot carry (only visible "
    "ASCII characters are allowed); no connection is made";
constexpr std::string_view kBadProxy = "The proxy for the server link is refused: ";

// What a header value may carry without being misread: visible ASCII.
bool IsHeaderSafe(const std::string& token) {
  return std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

}  // namespace

ServerLinkSettings ServerLinkSettings::Read(const platform::IniFile& settings) {
  return {settings.ReadString(kServerSection, kAddressKey, ""),
          settings.ReadString(kServerSection, kTokenKey, ""),
          settings.ReadString(kServerSection, kCAFileKey, ""),
          settings.ReadString(kServerSection, kProxyKey, ""),
          settings.ReadInteger(kServerSection, kActiveKey, 0) != 0};
}

std::string ConfigureServerLink(const ServerLinkSettings& settings, TSimpleWebSocketClient& client,
                                const platform::EnvironmentLookup& environment,
                                const ServerLinkWarning& warn) {
  client.RequestHeaders.clear();
  client.CAFile = settings.cafile;
  client.ProxyURL.clear();
  if (!settings.token.empty()) {
    if (!IsHeaderSafe(settings.token)) return std::string(kBadToken);
    client.RequestHeaders.push_back(std::string(kBearer) + settings.token);
  }
  if (settings.address.empty()) return "";
  try {
    const ServerAddress server = ServerAddress::Parse(settings.address);
    const std::string proxy =
        platform::ProxyFor(settings.proxy, server.Secure(), server.Host(), environment);
    if (!proxy.empty()) platform::ProxyServer::Parse(proxy);
    client.ProxyURL = proxy;
    if (!settings.token.empty() && !server.Secure() && warn) warn(kTokenInClear);
  } catch (const EServerAddress& error) {
    return error.Message();
  } catch (const platform::EProxySetting& error) {
    return std::string(kBadProxy) + error.Message();
  }
  return "";
}

}  // namespace halvern::app
