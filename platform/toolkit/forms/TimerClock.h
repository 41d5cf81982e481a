#pragma once

#include <chrono>

namespace halvern::platform {

// The time the application's timers count down against. The application
// reads the steady clock; a test gives it a clock of its own (SetClock), so
// that countdowns run out exactly when the test moves that clock.
class TimerClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~TimerClock() = default;
  virtual TimePoint Now() const = 0;

  // The steady clock: what programs use.
  static const TimerClock& Steady();
};

}  // namespace halvern::platform
