#include "platform/crypto/Crypto.h"

#include <windows.h>
#include <bcrypt.h>

#include <climits>

#include "platform/crypto/detail/SecureRandom.h"

namespace halvern::platform {

namespace {

// A hash provider, opened once for the process; BCrypt's providers may be
// used from any thread at once.
BCRYPT_ALG_HANDLE OpenProvider(const wchar_t* algorithm) {
  BCRYPT_ALG_HANDLE handle = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, 0))) {
    throw Exception("Unable to open the system's hash provider");
  }
  return handle;
}

// One hash object, destroyed on every path.
class HashObject {
 public:
  explicit HashObject(BCRYPT_ALG_HANDLE provider) {
    if (!BCRYPT_SUCCESS(::BCryptCreateHash(provider, &handle_, nullptr, 0, nullptr, 0, 0))) {
      throw Exception("Unable to create a hash");
    }
  }
  ~HashObject() { ::BCryptDestroyHash(handle_); }
  HashObject(const HashObject&) = delete;
  HashObject& operator=(const HashObject&) = delete;

  void Add(std::string_view data) {
    // BCrypt counts in ULONG: a larger text goes in parts.
    while (!data.empty()) {
      const ULONG part = data.size() > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(data.size());
      auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
      if (!BCRYPT_SUCCESS(::BCryptHashData(handle_, bytes, part, 0))) {
        throw Exception("Unable to compute a hash");
      }
      data.remove_prefix(part);
    }
  }

  template <size_t N>
  std::array<uint8_t, N> Finish() {
    std::array<uint8_t, N> digest;
    if (!BCRYPT_SUCCESS(::BCryptFinishHash(handle_, digest.data(), N, 0))) {
      throw Exception("Unable to compute a hash");
    }
    return digest;
  }

 private:
  BCRYPT_HASH_HANDLE handle_ = nullptr;
};

template <size_t N>
std::array<uint8_t, N> Digest(BCRYPT_ALG_HANDLE provider, std::string_view data) {
  HashObject hash(provider);
  hash.Add(data);
  return hash.Finish<N>();
}

}  // namespace

std::array<uint8_t, 20> Sha1(std::string_view data) {
  static const BCRYPT_ALG_HANDLE provider = OpenProvider(BCRYPT_SHA1_ALGORITHM);
  return Digest<20>(provider, data);
}

std::array<uint8_t, 32> Sha256(std::string_view data) {
  static const BCRYPT_ALG_HANDLE provider = OpenProvider(BCRYPT_SHA256_ALGORITHM);
  return Digest<32>(provider, data);
}

std::array<uint8_t, 16> Md5(std::string_view data) {
  static const BCRYPT_ALG_HANDLE provider = OpenProvider(BCRYPT_MD5_ALGORITHM);
  return Digest<16>(provider, data);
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
