#include "app/server/RetrySchedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace halvern::app {
namespace {

// A fleet of bridges, each with its own seed, that lost the same server.
std::vector<uint32_t> FleetWaits(int bridges, uint32_t (*wait)(RetrySchedule&)) {
  std::vector<uint32_t> waits;
  for (int seed = 1; seed <= bridges; ++seed) {
    RetrySchedule schedule(static_cast<uint64_t>(seed));
    waits.push_back(wait(schedule));
  }
  return waits;
}

// Each wait keeps to its bounds, and thirty bridges do not come back at one
// moment: their waits spread over most of the allowed range.
TEST(RetryScheduleTest, AFleetsWaitsStayInTheirBoundsAndSpread) {
  struct Case {
    const char* what;
    uint32_t (*wait)(RetrySchedule&);
    uint32_t low, high;
  } cases[] = {
      {"after the link ended", [](RetrySchedule& s) { return s.AfterLinkEnd(); }, 0, 2000},
      {"after 5 s", [](RetrySchedule& s) { return s.AfterFailure(5000); }, 4000, 6000},
      {"after 15 s", [](RetrySchedule& s) { return s.AfterFailure(15000); }, 12000, 18000},
  };
  for (const Case& c : cases) {
    const std::vector<uint32_t> waits = FleetWaits(30, c.wait);
    const auto [least, most] = std::minmax_element(waits.begin(), waits.end());
    EXPECT_GE(*least, c.low) << c.what;
    EXPECT_LE(*most, c.high) << c.what;
    EXPECT_GT(*most - *least, (c.high - c.low) / 2) << c.what;
  }
}

TEST(RetryScheduleTest, TheSameSeedGivesTheSameWaits) {
  RetrySchedule one(42);
  RetrySchedule two(42);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(one.AfterFailure(10000), two.AfterFailure(10000));
    EXPECT_EQ(one.AfterLinkEnd(), two.AfterLinkEnd());
  }
}

}  // namespace
}  // namespace halvern::app
