#pragma once

#include <chrono>
#include <cstdint>

#include "platform/toolkit/forms/TimerClock.h"

namespace halvern::platform::testing {

// A clock that moves only when the test moves it: given to an application
// (SetClock) before its forms are made, it lets the test say exactly when
// each countdown runs out. Main thread only.
class ManualClock : public TimerClock {
 public:
  TimePoint Now() const override { return now_; }
  void Advance(std::chrono::milliseconds by) { now_ += by; }
  // Milliseconds moved since the clock was made.
  int64_t ElapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - TimePoint()).count();
  }

 private:
  TimePoint now_{};
};

}  // namespace halvern::platform::testing
