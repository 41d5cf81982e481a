#include "platform/crypto/Crypto.h"
#include "platform/crypto/detail/SecureRandom.h"

namespace halvern::platform {

namespace {

// Secure random bytes drawn from the generator a block at a time: one call per
// several masking keys instead of one per byte. Each thread keeps its own
// small stock, so no lock is needed.
class RandomByteStock {
 public:
  uint8_t Next() {
    if (next_ == kSize) Refill();
    return bytes_[next_++];
  }

 private:
  static constexpr size_t kSize = 64;

  void Refill() {
    detail::FillSecureRandom(bytes_, kSize);
    next_ = 0;
  }

  uint8_t bytes_[kSize] = {};
  size_t next_ = kSize;
};

}  // namespace

// Rejection sampling: a drawn 255 is thrown away and the next byte taken, so
// the 255 remaining values stay equally likely (a modulo would favour 0).
uint8_t RandomByteBelow255() {
  thread_local RandomByteStock stock;
  for (;;) {
    const uint8_t byte = stock.Next();
    if (byte != 255) return byte;
  }
}

}  // namespace halvern::platform
