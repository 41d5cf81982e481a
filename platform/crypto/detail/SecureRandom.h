#pragma once

#include <cstddef>
#include <cstdint>

namespace halvern::platform::detail {

// Fills `bytes[0..count)` from the system's cryptographically secure
// generator (OpenSSL's on Linux, BCryptGenRandom on Windows). Raises
// halvern::Exception "The secure random generator failed" when it cannot.
// Any thread.
void FillSecureRandom(uint8_t* bytes, size_t count);

}  // namespace halvern::platform::detail
