#include "platform/toolkit/Timer.h"

namespace halvern::platform {

TTimer::TTimer(TApplication& application, const TControlDesign& design)
    : TComponent(application, design.name), interval_(design.interval), enabled_(design.enabled) {}

void TTimer::SetInterval(uint32_t interval) {
  if (interval == interval_) return;
  interval_ = interval;
  Restart();
}

void TTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  Restart();
}

}  // namespace halvern::platform
