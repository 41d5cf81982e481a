#include "platform/toolkit/TimerClock.h"

namespace halvern::platform {

namespace {

class SteadyClock : public TTimerClock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

const TTimerClock& TTimerClock::Steady() {
  static const SteadyClock clock;
  return clock;
}

}  // namespace halvern::platform
