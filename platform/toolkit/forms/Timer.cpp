/*
 * Keeps a countdown as a deadline on the application's clock: Schedule sets or clears it, and
 * FireIfDue compares it with the given time.
 */
#include "platform/toolkit/forms/Timer.h"

#include "platform/toolkit/forms/Application.h"

namespace halvern::platform {

TTimer::TTimer(TApplication& application, const ControlDesign& design)
    : TComponent(application, design.name), FInterval(design.interval), FEnabled(design.enabled) {
  Schedule();
  // Listing the timer reports the change again, now that NextTimerDeadline can see its deadline.
  application.AddTimer(this);
}

TTimer::~TTimer() {
  Application().RemoveTimer(this);
}

void TTimer::SetInterval(uint32_t interval) {
  if (interval == FInterval) return;
  FInterval = interval;
  Schedule();
}

void TTimer::SetEnabled(bool enabled) {
  if (enabled == FEnabled) return;
  FEnabled = enabled;
  Schedule();
}

void TTimer::FireIfDue(TimerClock::TimePoint now) {
  if (!FDeadline || *FDeadline > now) return;
  Schedule();
  Fire(OnTimer);
}

void TTimer::Schedule() {
  FDeadline.reset();
  if (FEnabled && FInterval > 0) {
    // An interval of 1 counts down 10 ms, one of 200 the full 200.
    const uint32_t countdown = std::max(FInterval, kMinimumCountdownMs);
    FDeadline = Application().Clock().Now() + std::chrono::milliseconds(countdown);
  }
  Application().TimersChanged();
}

}  // namespace halvern::platform
