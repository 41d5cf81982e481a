/*
 * Draws the waits between connection attempts from one random generator. Each draw moves it on, so
 * the waits a seed gives depend on the order of calls.
 */
#include "app/server/RetrySchedule.h"

#include <cmath>

#include "platform/crypto/Crypto.h"

namespace halvern::app {

namespace {

uint64_t PlatformSeed() {
  uint64_t seed = 0;
  for (int i = 0; i < 8; ++i) seed = seed << 8 | platform::RandomByteBelow255();
  return seed;
}

}  // namespace

RetrySchedule::RetrySchedule() : random_(PlatformSeed()) {}

RetrySchedule RetrySchedule::Exact() {
  RetrySchedule schedule(0);
  schedule.spread_ = 0;
  // The range becomes 0 to 0, so AfterLinkEnd gives 0.
  schedule.max_first_retry_ms_ = 0;
  return schedule;
}

uint32_t RetrySchedule::AfterLinkEnd() {
  return std::uniform_int_distribution<uint32_t>(0, max_first_retry_ms_)(random_);
}

uint32_t RetrySchedule::AfterFailure(uint32_t nominal_ms) {
  // Without spread the nominal wait comes back exactly, with nothing drawn.
  if (spread_ == 0) return nominal_ms;
  // A nominal 5000 ms becomes 4000 to 6000 ms.
  const double factor = std::uniform_real_distribution<double>(1 - spread_, 1 + spread_)(random_);
  return static_cast<uint32_t>(std::lround(nominal_ms * factor));
}

}  // namespace halvern::app
