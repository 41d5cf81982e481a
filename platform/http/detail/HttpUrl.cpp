#include "platform/http/detail/HttpUrl.h"

#include <cctype>

#include "platform/http/HttpClient.h"
#include "platform/net/IpAddress.h"
#include "platform/net/URI.h"

namespace halvern::platform::detail {
namespace {

constexpr std::string_view kHttp = "http://";
constexpr std::string_view kHttps = "https://";
constexpr uint16_t kHttpsPort = 443;
// Where the host and port end. The device credentials' split ends them at a
// backslash too (kAuthorityEnd); here a backslash stays in the host, which
// refuses it, so that no system reads such a URL in its own way.
constexpr std::string_view kAuthorityEnd = "/?#\\";
constexpr std::string_view kHostAndPortEnd = "/?#";
// What a host name may not hold, as it stands or percent-encoded: the URL's
// own delimiters and the punctuation no name holds. Bytes from 0x80 up (an
// internationalised name) and "-._~%|" are let through, for the resolver to
// judge.
constexpr std::string_view kNotInHostName = " !\"#$&'()*+,/:;<=>?@[\\]^`{}";

bool IsControl(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

bool IsHostName(std::string_view host) {
  for (const char c : DecodePercent(host)) {
    if (IsControl(static_cast<unsigned char>(c)) ||
        kNotInHostName.find(c) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// A zone of an IPv6 address (RFC 6874): letters, digits, "-._~" and
// percent-encoded bytes, at least one.
bool IsZone(std::string_view zone) {
  if (zone.empty()) return false;
  for (size_t i = 0; i < zone.size(); ++i) {
    const char c = zone[i];
    if (c == '%') {
      if (i + 2 >= zone.size() || !std::isxdigit(static_cast<unsigned char>(zone[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(zone[i + 2]))) {
        return false;
      }
      i += 2;
    } else if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_' &&
               c != '~') {
      return false;
    }
  }
  return true;
}

// "[address]" or "[address%25zone]": an IPv6 address in brackets, with an
// optional zone, whose "%" may also stand alone ("[fe80::1%eth0]").
bool IsBracketedIpv6(std::string_view host) {
  if (host.size() < 2 || host.back() != ']') return false;
  const std::string_view inside = host.substr(1, host.size() - 2);
  const size_t percent = inside.find('%');
  if (percent != std::string_view::npos) {
    std::string_view zone = inside.substr(percent + 1);
    if (zone.starts_with("25")) zone.remove_prefix(2);
    if (!IsZone(zone)) return false;
  }
  return IsIpv6Address(std::string(inside.substr(0, percent)));
}

bool StartsWithScheme(std::string_view url, std::string_view scheme) {
  if (url.size() <= scheme.size()) return false;
  for (size_t i = 0; i < scheme.size(); ++i) {
    const char c = url[i];
    if ((c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c) != scheme[i]) return false;
  }
  // "http:///x" has an empty authority: no host.
  return kAuthorityEnd.find(url[scheme.size()]) == std::string_view::npos;
}

// The port's digits, or nothing when they are no number up to 65535.
bool ParsePort(std::string_view digits, uint16_t& port) {
  if (digits.empty()) return true;  // "host:" keeps the default
  unsigned value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return false;
  }
  port = static_cast<uint16_t>(value);
  return true;
}

// Splits "host[:port]" or "[v6]:port" into `parsed`; false for a bad port.
bool SplitAuthority(std::string_view authority, HttpUrl& parsed) {
  size_t host_end = authority.size();
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    host_end = close == std::string_view::npos ? authority.size() : close + 1;
  } else if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host_end = colon;
  }
  parsed.host = authority.substr(0, host_end);
  if (host_end == authority.size()) return true;
  if (authority[host_end] != ':') return false;  // "[v6]x"
  parsed.port_given = true;
  return ParsePort(authority.substr(host_end + 1), parsed.port);
}

}  // namespace

std::string PercentEncode(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(url.size());
  for (const char ch : url) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == ' ' || c >= 0x80 || IsControl(c)) {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0x0F];
    } else {
      encoded += ch;
    }
  }
  return encoded;
}

void RefuseUrl(std::string_view url, std::string_view reason) {
  throw EHTTPError("Refused URL \"" + PercentEncode(url) + "\": " + std::string(reason),
                   HttpFailure::kRefusedUrl);
}

std::string HttpUrl::CertificateHost() const {
  std::string_view bare = host;
  if (!bare.starts_with('[')) return host;
  bare = bare.substr(1, bare.size() - 2);
  return std::string(bare.substr(0, bare.find('%')));
}

std::string HttpUrl::Text() const {
  std::string text(secure ? kHttps : kHttp);
  text += host;
  if (port_given) {
    text += ':';
    text += std::to_string(port);
  }
  return text + target;
}

HttpUrl CheckHttpUrl(std::string_view url) {
  for (const char c : url) {
    if (IsControl(static_cast<unsigned char>(c))) RefuseUrl(url, "it holds a control character");
  }
  HttpUrl parsed;
  if (StartsWithScheme(url, kHttps)) {
    parsed.secure = true;
    parsed.port = kHttpsPort;
  } else if (!StartsWithScheme(url, kHttp)) {
    RefuseUrl(url, kOnlyHttp);
  }
  const std::string encoded = PercentEncode(url.substr((parsed.secure ? kHttps : kHttp).size()));
  const size_t authority_end = std::min(encoded.find_first_of(kHostAndPortEnd), encoded.size());
  if (!SplitAuthority(std::string_view(encoded).substr(0, authority_end), parsed)) {
    RefuseUrl(url, "Port number was not a decimal number between 0 and 65535");
  }
  if (parsed.host.empty()) RefuseUrl(url, "No host part in the URL");
  if (parsed.host.starts_with('[')) {
    if (!IsBracketedIpv6(parsed.host)) RefuseUrl(url, "Bad IPv6 address");
  } else if (!IsHostName(parsed.host)) {
    RefuseUrl(url, "Bad hostname");
  }
  std::string_view rest = std::string_view(encoded).substr(authority_end);
  rest = rest.substr(0, std::min(rest.find('#'), rest.size()));
  if (!rest.starts_with('/')) parsed.target.push_back('/');
  parsed.target += rest;
  return parsed;
}

}  // namespace halvern::platform::detail
