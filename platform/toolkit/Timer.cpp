#include "platform/toolkit/Timer.h"

#include "platform/toolkit/Application.h"

namespace halvern::platform {

TTimer::TTimer(TApplication& application, const TControlDesign& design)
    : TComponent(application, design.name), interval_(design.interval), enabled_(design.enabled) {
  Schedule();
  application.AddTimer(this);
}

TTimer::~TTimer() {
  Application().RemoveTimer(this);
}

void TTimer::SetInterval(uint32_t interval) {
  if (interval == interval_) return;
  interval_ = interval;
  Schedule();
}

void TTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  Schedule();
}

void TTimer::FireIfDue(TTimerClock::TimePoint now) {
  if (!deadline_ || *deadline_ > now) return;
  Schedule();
  Fire(OnTimer);
}

void TTimer::Schedule() {
  deadline_.reset();
  if (enabled_ && interval_ > 0) {
    const uint32_t countdown = std::max(interval_, kMinimumCountdownMs);
    deadline_ = Application().Clock().Now() + std::chrono::milliseconds(countdown);
  }
  Application().TimersChanged();
}

}  // namespace halvern::platform
