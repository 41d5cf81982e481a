#include "app/server/ServerAddress.h"

#include <algorithm>

#include "base/Format.h"
#include "base/PeerText.h"
#include "platform/net/IpAddress.h"
#include "platform/net/URI.h"
#include "text/IntegerText.h"
#include "text/UTF8.h"

namespace halvern::app {

namespace {

constexpr std::string_view kRefused = "Server address \"%s\" refused: %s";
constexpr std::string_view kEmpty = "no server address is set";
constexpr std::string_view kNotAHost =
    "it is no host name, IPv4 address, bracketed IPv6 address, or ws:// or wss:// URL";
constexpr std::string_view kBadUrlHost =
    "the URL's host is no host name, IPv4 address or bracketed IPv6 address";
constexpr std::string_view kPlainWithMore =
    "a plain address is a host alone; write a ws:// or wss:// URL for a port, path or query";
constexpr std::string_view kUnbracketedIpv6 = "write an IPv6 address in brackets, as [%s]";
constexpr std::string_view kBadIpv4 = "it is not a valid IPv4 address";
constexpr std::string_view kBadIpv6 = "the part in brackets is not an IPv6 address";
constexpr std::string_view kScheme = "only ws:// and wss:// URLs are accepted";
constexpr std::string_view kUserInfo =
    "a user name or password does not belong in the address; set token= for the server";
constexpr std::string_view kFragment = "a fragment (#) would cut the device list off";
constexpr std::string_view kBadPort = "the port must be a number from 1 to 65535";
constexpr std::string_view kBadCharacter =
    "the URL's path or query holds a character that must be percent-encoded";
constexpr std::string_view kOwnDevices =
    "the URL's query has a devices parameter of its own; the bridge adds it";

constexpr std::string_view kPlainScheme = "ws://";
constexpr std::string_view kDevicesParameter = "devices=";
constexpr size_t kMaxHostName = 253;
constexpr size_t kMaxLabel = 63;

[[noreturn]] void Refuse(std::string_view address, std::string_view reason) {
  throw EServerAddress(Format(kRefused, {PeerText(address), reason}));
}

// Written out as ranges, so the locale plays no part and a byte above 127 is no letter.
bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A host name label: letters, digits, "-" and "_", not beginning or ending with "-".
bool IsLabel(std::string_view label) {
  // The test for an empty label must come first, since front() and back() below need a character.
  if (label.empty() || label.size() > kMaxLabel) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  return std::all_of(label.begin(), label.end(),
                     [](char c) { return IsAlnum(c) || c == '-' || c == '_'; });
}

// Checks a host of either form; raises with `reason` when it is no host name
// or IPv4 address, with a reason of its own for a bad IPv4 or IPv6 address.
void CheckHost(std::string_view address, std::string_view host, std::string_view reason) {
  if (!host.empty() && host.front() == '[') {
    // For a lone "[" the length wraps round to a huge count, which substr cuts to what is there.
    // `inner` is then empty, and the test for the closing bracket refuses the host.
    const std::string inner(host.substr(1, host.size() - 2));
    // Hex digits, colons and dots only: no zone ("%eth0"), which some systems take.
    const bool ipv6_characters = std::all_of(
        inner.begin(), inner.end(), [](char c) { return IsHex(c) || c == ':' || c == '.'; });
    if (host.back() != ']' || !ipv6_characters || !platform::IsIpv6Address(inner)) {
      Refuse(address, kBadIpv6);
    }
    return;
  }
  std::string_view name = host;
  // Only one dot is taken off: "host.." becomes "host.", whose last label is empty and is refused.
  if (name.ends_with('.')) name.remove_suffix(1);  // a fully qualified name
  if (name.empty() || name.size() > kMaxHostName) Refuse(address, reason);
  bool numeric = true;
  size_t start = 0;
  // The "<=" lets the loop see the empty label behind a final dot. With no dot left, `dot` is the
  // size, and `start` passes it to end the loop.
  while (start <= name.size()) {
    const size_t dot = std::min(name.find('.', start), name.size());
    const std::string_view label = name.substr(start, dot - start);
    if (!IsLabel(label)) Refuse(address, reason);
    numeric = numeric && std::all_of(label.begin(), label.end(),
                                     [](char c) { return c >= '0' && c <= '9'; });
    start = dot + 1;
  }
  // Tests `host`, not `name`, so a final dot counts as part of the IPv4 address.
  if (numeric && !platform::IsIpv4Address(std::string(host))) {
    Refuse(address, kBadIpv4);
  }
}

void CheckPort(std::string_view address, std::string_view port) {
  if (!ServerPortNumber(port)) Refuse(address, kBadPort);
}

// RFC 3986 pchar, with "/" and "?" where `extra` allows them; "%" only as
// the start of "%HH".
void CheckPathOrQuery(std::string_view address, std::string_view text, std::string_view extra) {
  static constexpr std::string_view kAllowed = "-._~!$&'()*+,;=:@";
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '%') {
      // The length is tested first, so that the two reads behind "%" stay inside the text: in "%4"
      // at the end, 0 + 2 >= 2 refuses it.
      if (at + 2 >= text.size() || !IsHex(text[at + 1]) || !IsHex(text[at + 2])) {
        Refuse(address, kBadCharacter);
      }
      // Skips the two hex digits, together with the loop's own step.
      at += 2;
      continue;
    }
    if (!IsAlnum(c) && kAllowed.find(c) == std::string_view::npos &&
        extra.find(c) == std::string_view::npos) {
      Refuse(address, kBadCharacter);
    }
  }
}

bool HasDevicesParameter(std::string_view query) {
  size_t start = 0;
  while (start <= query.size()) {
    const size_t amp = std::min(query.find('&', start), query.size());
    const std::string_view parameter = query.substr(start, amp - start);
    // Compares from the start of a parameter and up to its "=": "devices" and "devices=a" count,
    // "mydevices=a" and "devices2=a" do not.
    if (parameter == "devices" || parameter.starts_with(kDevicesParameter)) return true;
    start = amp + 1;
  }
  return false;
}

// The scheme's length including "://" when `address` is a ws or wss URL
// (case does not count), 0 when it has no scheme; raises for another one.
size_t SchemeLength(std::string_view address, bool& secure) {
  const size_t end = address.find("://");
  if (end == std::string_view::npos) return 0;
  std::string scheme(address.substr(0, end));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (scheme != "ws" && scheme != "wss") Refuse(address, kScheme);
  secure = scheme == "wss";
  return end + 3;
}

}  // namespace

ServerAddress ServerAddress::Parse(std::string_view address) {
  ServerAddress server;
  server.text_ = std::string(address);
  if (address.empty()) Refuse(address, kEmpty);
  const size_t scheme = SchemeLength(address, server.secure_);
  server.url_ = scheme > 0;
  // Looked for in the whole address before it is cut up, so one check serves both forms.
  if (address.find('#') != std::string_view::npos) Refuse(address, kFragment);
  const std::string_view rest = address.substr(scheme);
  const size_t authority_end = std::min(rest.find_first_of("/?"), rest.size());
  const std::string_view authority = rest.substr(0, authority_end);
  // Only the authority is searched, because "@" is allowed in a path or query.
  if (authority.find('@') != std::string_view::npos) Refuse(address, kUserInfo);

  if (!server.url_) {
    // Must come before the search for a port: "::1" would be cut at its first colon and refused as
    // no host name, without the hint to use brackets.
    if (platform::IsIpv6Address(std::string(address))) {
      Refuse(address, Format(kUnbracketedIpv6, {address}));
    }
    // The host, then whatever follows it: a port, path or query.
    const size_t host_end = address.starts_with('[') ? address.find(']') + 1 : 0;
    // The search begins behind "]", so the colons in "[::1]" are not taken for the start of a
    // port. If "]" is missing, npos + 1 wraps to 0, the host is cut at the first colon, and
    // CheckHost refuses it for having no closing bracket.
    const size_t more = address.find_first_of(":/?", host_end);
    // The host is checked before what follows it, so a bad host is reported as such even when a
    // port stands behind it.
    CheckHost(address, address.substr(0, more), kNotAHost);
    if (more != std::string_view::npos) Refuse(address, kPlainWithMore);
    server.host_ = server.text_;
    return server;
  }

  const size_t bracket = authority.rfind(']');
  size_t colon = authority.rfind(':');
  // A colon before the last "]" belongs to the IPv6 address: "[::1]" has no port, while "[::1]:81"
  // has port 81.
  if (colon != std::string_view::npos && bracket != std::string_view::npos && colon < bracket) {
    colon = std::string_view::npos;
  }
  server.host_ = std::string(authority.substr(0, colon));
  CheckHost(address, server.host_, kBadUrlHost);
  if (colon != std::string_view::npos) CheckPort(address, authority.substr(colon + 1));
  const std::string_view locator = rest.substr(authority_end);
  const size_t question = locator.find('?');
  // The path may hold "/" on top of the common characters, the query below also "?". Without a "?"
  // the whole locator is path.
  CheckPathOrQuery(address, locator.substr(0, question), "/");
  if (question != std::string_view::npos) {
    const std::string_view query = locator.substr(question + 1);
    CheckPathOrQuery(address, query, "/?");
    if (HasDevicesParameter(query)) Refuse(address, kOwnDevices);
    // Set for a bare "?" at the end too; ConnectionUrl looks at the last character to tell the
    // difference.
    server.has_query_ = true;
  }
  return server;
}

std::string ServerAddress::ConnectionUrl(const std::vector<std::string>& names,
                                         uint16_t plain_port) const {
  std::string url;
  if (!url_) {
    // Only a plain host takes `plain_port`; a URL goes out with the port it was written with, or
    // with none.
    url = std::string(kPlainScheme) + text_ + ":" + std::to_string(plain_port) + "?";
  } else {
    url = text_;
    if (!has_query_) {
      url += '?';
    } else if (!url.ends_with('?') && !url.ends_with('&')) {
      url += '&';
    }
  }
  return url + std::string(kDevicesParameter) + DeviceList(names);
}

std::string DeviceList(const std::vector<std::string>& names) {
  std::string list;
  for (size_t at = 0; at < names.size(); ++at) {
    if (at > 0) list += ',';
    // Each name is encoded by itself before joining, so the commas between names stay plain. It is
    // turned into UTF-8 first, so the encoded bytes do not depend on the local code page.
    list += platform::EncodeUriComponent(CodePageToUtf8(names[at]));
  }
  return list;
}

}  // namespace halvern::app
