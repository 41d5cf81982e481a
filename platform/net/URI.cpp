/*
 * Splits a URL into its parts by searching for delimiters, and percent-encodes or decodes single
 * components. Split doesn't validate or decode: a part that is absent stays empty, except the
 * path, which becomes "/".
 */
#include "platform/net/URI.h"

#include <algorithm>

#include "text/IntegerText.h"

namespace halvern::platform {

namespace {

// The text before the query or fragment, with its backslashes made slashes.
std::string Locator(std::string_view url) {
  std::string locator(url.substr(0, url.find_first_of("?#")));
  std::replace(locator.begin(), locator.end(), '\\', '/');
  return locator;
}

// The query: after the first "?" (when it comes before any "#"), up to "#".
std::string QueryOf(std::string_view url) {
  // Whichever mark comes first decides: in "/a#b?c" the "?" belongs to the fragment, so there is
  // no query.
  const size_t mark = url.find_first_of("?#");
  if (mark == std::string_view::npos || url[mark] != '?') return "";
  const std::string_view query = url.substr(mark + 1);
  return std::string(query.substr(0, query.find('#')));
}

// Host and port from "[user[:password]@]host[:port]"; an IPv6 literal keeps
// its brackets ("[::1]:80" gives host "[::1]" and port "80").
void SplitAuthority(std::string_view authority, URI& uri) {
  // The last "@" ends the user part, so a password may itself contain one: "u:p@q@h" gives host
  // "h".
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  const size_t bracket = authority.rfind(']');
  size_t colon = authority.rfind(':');
  // In "[::1]" the last colon lies inside the brackets, so it belongs to the address and there is
  // no port.
  if (bracket != std::string_view::npos && colon != std::string_view::npos && colon < bracket) {
    colon = std::string_view::npos;
  }
  uri.host = std::string(authority.substr(0, colon));
  if (colon != std::string_view::npos) uri.port = std::string(authority.substr(colon + 1));
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string EncodeUriComponent(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    // Unsigned, because a negative char would index outside kHex below; byte 0xE9 gives "%E9".
    const auto byte = static_cast<unsigned char>(c);
    if (IsUnreserved(byte)) {
      out += c;
      continue;
    }
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
  }
  return out;
}

std::string DecodePercent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size(); ++at) {
    // A "%" without two hex digits after it is copied as it stands, so "100%" stays unchanged.
    // Decoding is a single pass: "%2541" becomes "%41".
    if (text[at] == '%' && at + 2 < text.size() && HexDigitValue(text[at + 1]) >= 0 &&
        HexDigitValue(text[at + 2]) >= 0) {
      out += static_cast<char>(HexDigitValue(text[at + 1]) * 16 + HexDigitValue(text[at + 2]));
      at += 2;
      continue;
    }
    out += text[at];
  }
  return out;
}

URI URI::Split(std::string_view url) {
  URI uri;
  const std::string locator = Locator(url);
  std::string_view rest = locator;
  const size_t scheme_end = rest.find("://");
  if (scheme_end != std::string_view::npos) {
    uri.protocol = std::string(rest.substr(0, scheme_end));
    rest.remove_prefix(scheme_end + 3);
  }
  const size_t path_start = rest.find('/');
  SplitAuthority(rest.substr(0, path_start), uri);
  if (path_start == std::string_view::npos) {
    uri.path.assign(1, '/');  // assign(1, c): GCC 12 warns falsely on = "/"
  } else {
    const std::string_view path = rest.substr(path_start);
    // The path begins with a slash, so one is always found; "/docs" gives path "/" and document
    // "docs".
    const size_t last_slash = path.rfind('/');
    uri.path = std::string(path.substr(0, last_slash + 1));
    uri.document = std::string(path.substr(last_slash + 1));
  }
  // Taken from the original url, since the locator has lost the query; its backslashes therefore
  // stay.
  uri.query = QueryOf(url);
  return uri;
}

}  // namespace halvern::platform
