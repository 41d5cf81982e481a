#include "platform/http/detail/HttpUrl.h"

#include "platform/http/HttpClient.h"

namespace halvern::platform::detail {
namespace {

constexpr std::string_view kScheme = "http://";
// Where the host and port end: what the device credentials' split uses too.
constexpr std::string_view kAuthorityEnd = "/?#\\";

bool IsControl(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

bool StartsWithHttpAndHost(std::string_view url) {
  if (url.size() <= kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    const char c = url[i];
    if ((c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c) != kScheme[i]) return false;
  }
  // "http:///x" has an empty authority: no host.
  return kAuthorityEnd.find(url[kScheme.size()]) == std::string_view::npos;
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

std::string HttpUrl::Text() const {
  std::string text = "http://";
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
  if (!StartsWithHttpAndHost(url)) RefuseUrl(url, kOnlyHttp);
  const std::string encoded = PercentEncode(url.substr(kScheme.size()));
  const size_t authority_end = std::min(encoded.find_first_of(kAuthorityEnd), encoded.size());
  HttpUrl parsed;
  if (!SplitAuthority(std::string_view(encoded).substr(0, authority_end), parsed)) {
    RefuseUrl(url, "Port number was not a decimal number between 0 and 65535");
  }
  if (parsed.host.empty()) RefuseUrl(url, "No host part in the URL");
  std::string_view rest = std::string_view(encoded).substr(authority_end);
  rest = rest.substr(0, std::min(rest.find('#'), rest.size()));
  if (!rest.starts_with('/')) parsed.target.push_back('/');
  parsed.target += rest;
  return parsed;
}

}  // namespace halvern::platform::detail
