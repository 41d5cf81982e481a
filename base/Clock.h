#pragma once

#include <chrono>
#include <cstdint>

namespace halvern {

// Milliseconds on the steady clock: what deadlines and time limits are
// measured in. Never goes back; unrelated to the wall clock.
inline int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace halvern
