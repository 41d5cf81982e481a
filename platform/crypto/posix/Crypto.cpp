#include "platform/crypto/Crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "platform/crypto/detail/SecureRandom.h"

namespace halvern::platform {

std::array<uint8_t, 20> Sha1(std::string_view data) {
  std::array<uint8_t, 20> digest;
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
  return digest;
}

std::array<uint8_t, 32> Sha256(std::string_view data) {
  std::array<uint8_t, 32> digest;
  if (EVP_Digest(data.data(), data.size(), digest.data(), nullptr, EVP_sha256(), nullptr) != 1) {
    throw Exception("Unable to compute a SHA-256 hash");
  }
  return digest;
}

std::array<uint8_t, 16> Md5(std::string_view data) {
  std::array<uint8_t, 16> digest;
  if (EVP_Digest(data.data(), data.size(), digest.data(), nullptr, EVP_md5(), nullptr) != 1) {
    throw Exception("Unable to compute an MD5 hash");
  }
  return digest;
}

void detail::FillSecureRandom(uint8_t* bytes, size_t count) {
  if (RAND_bytes(bytes, static_cast<int>(count)) != 1) {
    throw Exception("The secure random generator failed");
  }
}

}  // namespace halvern::platform
