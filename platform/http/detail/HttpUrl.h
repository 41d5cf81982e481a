#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halvern::platform::detail {

// The parts of a device URL that HttpClient requests, found by our own rules
// on every system before anything touches the network.
struct HttpUrl {
  bool secure = false;  // https
  std::string host;    // as written; an IPv6 address keeps its brackets
  uint16_t port = 80;  // 443 for https unless given
  bool port_given = false;
  std::string target;  // path and query, percent-encoded, at least "/"; no fragment

  // The URL as messages show it: "http[s]://host[:port]/target".
  std::string Text() const;

  // The host as a certificate names it: an IPv6 address without brackets
  // and zone.
  std::string CertificateHost() const;
};

// `url` with blanks, bytes from 0x80 up and control bytes percent-encoded:
// the form sent on the wire, and a printable form for messages.
std::string PercentEncode(std::string_view url);

// Raises the EHTTPError (HttpFailure::kRefusedUrl) that refuses `url`:
// "Refused URL "<url percent-encoded>": <reason>".
[[noreturn]] void RefuseUrl(std::string_view url, std::string_view reason);

// The reason for refusing a URL that is no absolute "http://" or "https://"
// URL with a host.
inline constexpr std::string_view kOnlyHttp =
    "only absolute http:// or https:// URLs with a host are requested";

// Checks `url`, which holds no user information, by HttpClient's rules and
// splits it: the one check of every system, so that a URL one system
// requests is one every system requests. Raises EHTTPError
// (HttpFailure::kRefusedUrl), with the URL percent-encoded in its message,
// for a control byte (below 0x20, or 0x7F) anywhere, for anything but an
// absolute "http://" or "https://" URL (scheme in any letter case) with a host, for a port
// that is no number up to 65535 ("Port number was not ..."), for a host name
// that holds, as it stands or percent-encoded, a control byte, a blank or
// one of !"#$&'()*+,/:;<=>?@[\]^`{} ("Bad hostname"), and for a host in
// brackets that is no IPv6 address with an optional zone of letters, digits,
// "-._~" and percent-encoded bytes ("[fe80::1%25eth0]", "[fe80::1%eth0]")
// ("Bad IPv6 address").
HttpUrl CheckHttpUrl(std::string_view url);

}  // namespace halvern::platform::detail
