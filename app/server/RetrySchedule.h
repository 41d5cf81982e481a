#pragma once

#include <cstdint>
#include <random>

namespace halvern::app {

// When the watchdog's next attempt begins. The schedule stays as documented
// on average (at once after the link ends; 5, 10, then every 15 s after a
// failed attempt), but each wait is spread at random, so that a fleet of
// bridges that lost one server (a restart) does not come back in one instant:
//
//   - after the link ends: a moment from 0 to kMaxFirstRetryMs;
//   - after a failed attempt: the nominal wait, from (1 - kSpread) to
//     (1 + kSpread) times as long.
//
// Not thread-safe: the main thread's.
class RetrySchedule {
 public:
  static constexpr uint32_t kMaxFirstRetryMs = 2000;
  static constexpr double kSpread = 0.2;

  // Seeded from the platform's secure random source.
  RetrySchedule();
  // Seeded by the caller: the same seed gives the same waits (tests).
  explicit RetrySchedule(uint64_t seed) : random_(seed) {}
  // The nominal schedule, unspread: for tests that read it.
  static RetrySchedule Exact();

  uint32_t AfterLinkEnd();
  uint32_t AfterFailure(uint32_t nominal_ms);

 private:
  std::mt19937_64 random_;
  double spread_ = kSpread;
  uint32_t max_first_retry_ms_ = kMaxFirstRetryMs;
};

}  // namespace halvern::app
