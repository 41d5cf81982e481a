#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/http/DeviceCredentials.h"

namespace halvern::platform::detail {

// What a device's Digest challenge asks for (RFC 7616, section 3.3): the
// parameters of one "WWW-Authenticate: Digest ..." header.
struct DigestChallenge {
  std::string realm;
  std::string nonce;
  std::string opaque;      // empty when the device sent none
  bool has_opaque = false;
  bool qop_auth = false;   // "auth" among the offered qop values
  bool session = false;    // algorithm MD5-sess
};

// The challenge in `header` (the header's value, "Digest realm=..."), when it
// is a Digest challenge with MD5 or MD5-sess (or no algorithm) and, if it
// offers qop at all, offers "auth". Nothing otherwise: another scheme,
// another algorithm (SHA-256...), only "auth-int", no nonce.
std::optional<DigestChallenge> ParseDigestChallenge(std::string_view header);

// The value of the Authorization header that answers `challenge` for a
// request of `method` to `uri` (the request target as sent), RFC 7616
// section 3.4 with MD5: with qop "auth", the request counter `nc` and the
// client nonce `cnonce`; without qop, the older form of RFC 2069.
std::string DigestAuthorization(const DigestChallenge& challenge,
                                const DeviceCredentials& credentials, std::string_view method,
                                std::string_view uri, std::string_view cnonce, unsigned nc = 1);

}  // namespace halvern::platform::detail
