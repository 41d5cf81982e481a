#include "platform/http/detail/DigestAuthorization.h"

#include <cstdio>

#include "platform/crypto/Crypto.h"

namespace halvern::platform::detail {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

void SkipBlanksAndCommas(std::string_view& text) {
  while (!text.empty() && (IsBlank(text.front()) || text.front() == ',')) text.remove_prefix(1);
}

// Takes one "name=value" or name="quoted value" off the front of `text`.
bool NextParameter(std::string_view& text, std::string& name, std::string& value) {
  SkipBlanksAndCommas(text);
  const size_t equals = text.find('=');
  if (text.empty() || equals == std::string_view::npos) return false;
  name = text.substr(0, equals);
  while (!name.empty() && IsBlank(name.back())) name.pop_back();
  text.remove_prefix(equals + 1);
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  value.clear();
  if (!text.empty() && text.front() == '"') {
    size_t i = 1;
    for (; i < text.size() && text[i] != '"'; ++i) {
      if (text[i] == '\\' && i + 1 < text.size()) ++i;
      value += text[i];
    }
    text.remove_prefix(std::min(i + 1, text.size()));
  } else {
    const size_t end = std::min(text.find(','), text.size());
    value = text.substr(0, end);
    while (!value.empty() && IsBlank(value.back())) value.pop_back();
    text.remove_prefix(end);
  }
  return true;
}

bool OffersAuth(std::string_view qop) {
  while (!qop.empty()) {
    const size_t comma = std::min(qop.find(','), qop.size());
    std::string_view option = qop.substr(0, comma);
    while (!option.empty() && IsBlank(option.front())) option.remove_prefix(1);
    while (!option.empty() && IsBlank(option.back())) option.remove_suffix(1);
    if (SameText(option, "auth")) return true;
    qop.remove_prefix(std::min(comma + 1, qop.size()));
  }
  return false;
}

std::string Md5Hex(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const uint8_t byte : Md5(text)) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

// A quoted-string of the header: backslash before '"' and '\'.
std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

std::optional<DigestChallenge> ParseDigestChallenge(std::string_view header) {
  while (!header.empty() && IsBlank(header.front())) header.remove_prefix(1);
  constexpr std::string_view kScheme = "Digest";
  if (header.size() <= kScheme.size() || !SameText(header.substr(0, kScheme.size()), kScheme) ||
      !IsBlank(header[kScheme.size()])) {
    return std::nullopt;
  }
  header.remove_prefix(kScheme.size());
  DigestChallenge challenge;
  bool has_nonce = false;
  bool has_qop = false;
  std::string name;
  std::string value;
  while (NextParameter(header, name, value)) {
    if (SameText(name, "realm")) {
      challenge.realm = value;
    } else if (SameText(name, "nonce")) {
      challenge.nonce = value;
      has_nonce = true;
    } else if (SameText(name, "opaque")) {
      challenge.opaque = value;
      challenge.has_opaque = true;
    } else if (SameText(name, "qop")) {
      has_qop = true;
      challenge.qop_auth = OffersAuth(value);
    } else if (SameText(name, "algorithm")) {
      if (SameText(value, "MD5-sess")) {
        challenge.session = true;
      } else if (!SameText(value, "MD5")) {
        return std::nullopt;
      }
    }
  }
  if (!has_nonce || (has_qop && !challenge.qop_auth)) return std::nullopt;
  return challenge;
}

std::string DigestAuthorization(const DigestChallenge& challenge,
                                const DeviceCredentials& credentials, std::string_view method,
                                std::string_view uri, std::string_view cnonce, unsigned nc) {
  char counter[9];
  std::snprintf(counter, sizeof counter, "%08x", nc);
  std::string ha1 = Md5Hex(credentials.user + ":" + challenge.realm + ":" + credentials.password);
  if (challenge.session) {
    ha1 = Md5Hex(ha1 + ":" + challenge.nonce + ":" + std::string(cnonce));
  }
  const std::string ha2 = Md5Hex(std::string(method) + ":" + std::string(uri));
  const std::string response =
      challenge.qop_auth ? Md5Hex(ha1 + ":" + challenge.nonce + ":" + counter + ":" +
                                  std::string(cnonce) + ":auth:" + ha2)
                         : Md5Hex(ha1 + ":" + challenge.nonce + ":" + ha2);
  std::string header = "Digest username=" + Quoted(credentials.user) +
                       ", realm=" + Quoted(challenge.realm) + ", nonce=" + Quoted(challenge.nonce) +
                       ", uri=" + Quoted(uri) +
                       ", algorithm=" + (challenge.session ? "MD5-sess" : "MD5") +
                       ", response=" + Quoted(response);
  if (challenge.qop_auth) {
    header += ", qop=auth, nc=" + std::string(counter) + ", cnonce=" + Quoted(cnonce);
  }
  if (challenge.has_opaque) header += ", opaque=" + Quoted(challenge.opaque);
  return header;
}

}  // namespace halvern::platform::detail
