#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/Exception.h"

namespace halvern::platform {

// Malformed base64 text given to DecodeBase64.
class EBase64Error : public Exception {
 public:
  using Exception::Exception;
};

// SHA-1 digest of the bytes of `data`.
std::array<uint8_t, 20> Sha1(std::string_view data);

// SHA-256 digest of the bytes of `data` (a certificate's fingerprint is
// the digest of its DER bytes).
std::array<uint8_t, 32> Sha256(std::string_view data);

// MD5 digest of the bytes of `data`: only for what old protocols still ask
// for (HTTP Digest authentication), never as a protection of its own.
std::array<uint8_t, 16> Md5(std::string_view data);

// Base64 of bytes (RFC 4648 standard alphabet, "=" padding).
std::string EncodeBase64(std::string_view bytes);

// Bytes of base64 text in the standard alphabet with "=" padding. Raises
// EBase64Error for any other text.
std::string DecodeBase64(std::string_view text);

// A whole number from 0 to 254, uniformly distributed, from a
// cryptographically secure source.
uint8_t RandomByteBelow255();

}  // namespace halvern::platform
