/*
 * Provides the steady clock as one shared object, built on the first call of Steady and kept from
 * then on.
 */
#include "platform/toolkit/forms/TimerClock.h"

namespace halvern::platform {

namespace {

class SteadyClock : public TimerClock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

const TimerClock& TimerClock::Steady() {
  static const SteadyClock clock;
  return clock;
}

}  // namespace halvern::platform
