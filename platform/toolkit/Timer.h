#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/toolkit/Component.h"

namespace halvern::platform {

// A periodic timer that calls OnTimer on the main thread, from the message
// loop, once every Interval ms while Enabled. An interval of 0 never ticks.
// Setting Interval or Enabled to a new value restarts the countdown, so the
// next tick comes one full interval after the change; setting the current
// value changes nothing. A tick that comes late (the main thread was busy) is
// not made up for: the next one comes one interval after it.
//
// Like the classic desktop timers, a countdown never runs shorter than
// kMinimumCountdownMs: Interval() still reads what was set, but a 1 ms timer
// ticks about a hundred times a second, which keeps a watchdog timer from
// waking the program a thousand times a second while it has nothing to do.
class TTimer : public TComponent {
 public:
  static constexpr uint32_t kMinimumCountdownMs = 10;

  TTimer(TApplication& application, const TControlDesign& design);

  uint32_t Interval() const { return interval_; }
  void SetInterval(uint32_t interval);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);

  TNotifyEvent OnTimer;

 protected:
  // Whether the timer counts down: enabled with a non-zero interval.
  bool Active() const { return enabled_ && interval_ > 0; }
  // The length of one countdown: the interval, but at least kMinimumCountdownMs.
  uint32_t Countdown() const { return std::max(interval_, kMinimumCountdownMs); }

  // Backend: start counting down Interval() ms from now when Active(), or stop.
  virtual void Restart() = 0;

  // Backend: the countdown has run out; calls OnTimer.
  void Tick() { Fire(OnTimer); }

 private:
  uint32_t interval_;
  bool enabled_;
};

}  // namespace halvern::platform
