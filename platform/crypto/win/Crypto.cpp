#include "platform/crypto/Crypto.h"

#include <windows.h>
#include <bcrypt.h>

#include <climits>

#include "platform/crypto/detail/SecureRandom.h"

namespace halvern::platform {

namespace {

// The SHA-1 provider, opened once for the process; BCrypt's providers may be
// used from any thread at once.
BCRYPT_ALG_HANDLE Sha1Provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA1_ALGORITHM, nullptr, 0))) {
      throw Exception("Unable to open the system's SHA-1 provider");
    }
    return handle;
  }();
  return provider;
}

// One hash object, destroyed on every path.
class HashObject {
 public:
  HashObject() {
    if (!BCRYPT_SUCCESS(::BCryptCreateHash(Sha1Provider(), &handle_, nullptr, 0, nullptr, 0, 0))) {
      throw Exception("Unable to create a SHA-1 hash");
    }
  }
  ~HashObject() { ::BCryptDestroyHash(handle_); }
  HashObject(const HashObject&) = delete;
  HashObject& operator=(const HashObject&) = delete;

  BCRYPT_HASH_HANDLE Get() const { return handle_; }

 private:
  BCRYPT_HASH_HANDLE handle_ = nullptr;
};

}  // namespace

std::array<uint8_t, 20> Sha1(std::string_view data) {
  HashObject hash;
  // BCrypt counts in ULONG: a larger text goes in parts.
  while (!data.empty()) {
    const ULONG part = data.size() > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(data.size());
    auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
    if (!BCRYPT_SUCCESS(::BCryptHashData(hash.Get(), bytes, part, 0))) {
      throw Exception("Unable to compute a SHA-1 hash");
    }
    data.remove_prefix(part);
  }
  std::array<uint8_t, 20> digest;
  if (!BCRYPT_SUCCESS(::BCryptFinishHash(hash.Get(), digest.data(), digest.size(), 0))) {
    throw Exception("Unable to compute a SHA-1 hash");
  }
  return digest;
}

void detail::FillSecureRandom(uint8_t* bytes, size_t count) {
  while (count > 0) {
    const ULONG part = count > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(count);
    if (!BCRYPT_SUCCESS(
            ::BCryptGenRandom(nullptr, bytes, part, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      throw Exception("The secure random generator failed");
    }
    bytes += part;
    count -= part;
  }
}

}  // namespace halvern::platform
