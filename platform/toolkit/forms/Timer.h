#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "platform/toolkit/forms/Component.h"
#include "platform/toolkit/forms/TimerClock.h"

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
//
// Countdowns run on the application's clock (TApplication::Clock); the
// application keeps its timers in creation order and fires the due ones
// (TApplication::FireDueTimers), so timers due at the same time tick in the
// order they were created, on every backend.
class TTimer : public TComponent {
 public:
  static constexpr uint32_t kMinimumCountdownMs = 10;

  TTimer(TApplication& application, const ControlDesign& design);
  ~TTimer() override;

  uint32_t Interval() const { return FInterval; }
  void SetInterval(uint32_t interval);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool enabled);

  TNotifyEvent OnTimer;

  // When the running countdown runs out; nothing while the timer is stopped
  // (disabled, or an interval of 0).
  const std::optional<TimerClock::TimePoint>& Deadline() const { return FDeadline; }

  // Ticks when the countdown has run out at `now`. The next countdown starts
  // before OnTimer runs, so that the handler may restart it.
  void FireIfDue(TimerClock::TimePoint now);

 private:
  // Starts counting down from the clock's now when the timer runs, else stops.
  void Schedule();

  uint32_t FInterval;
  bool FEnabled;
  std::optional<TimerClock::TimePoint> FDeadline;
};

}  // namespace halvern::platform
