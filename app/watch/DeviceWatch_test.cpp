#include "app/watch/DeviceWatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace halvern::app::watch {
namespace {

using std::chrono::milliseconds;

class DeviceWatchTest : public ::testing::Test {
 protected:
  DeviceWatchTest() {
    watch_.Add({"cam1", "http://10.0.0.1/", "", ""});
    watch_.Add({"lock2", "http://10.0.0.2/", "", ""});
  }
  DeviceState Cam1() const { return watch_.Read().at(0); }

  DeviceWatch watch_;
};

// The median and the slowest follow the last 100 exchanges only: older ones,
// however slow, drop out.
TEST_F(DeviceWatchTest, MedianAndSlowestAreOfTheLastHundredExchanges) {
  struct Case {
    std::vector<int> ms;  // exchanges in order
    int median, slowest;
  } cases[] = {
      {{7}, 7, 7},
      {{30, 10, 20}, 20, 30},
      {{10, 40}, 40, 40},  // of an even count, the upper middle
  };
  for (const Case& c : cases) {
    DeviceWatch watch;
    watch.Add({"cam1", "", "", ""});
    for (const int ms : c.ms) watch.Answered("cam1", 200, milliseconds(ms), "");
    const DeviceState state = watch.Read().at(0);
    EXPECT_EQ(state.median, milliseconds(c.median));
    EXPECT_EQ(state.slowest, milliseconds(c.slowest));
  }
  watch_.Answered("cam1", 200, milliseconds(5000), "");  // then 100 quick ones push it out
  for (int i = 1; i <= 100; ++i) watch_.Answered("cam1", 200, milliseconds(i), "");
  EXPECT_EQ(Cam1().slowest, milliseconds(100));
  EXPECT_EQ(Cam1().median, milliseconds(51));
  EXPECT_EQ(Cam1().requests, 101u);
}

TEST_F(DeviceWatchTest, ErrorsAreRepliesFrom400OnWithTheirReason) {
  watch_.Answered("cam1", 200, milliseconds(1), "");
  EXPECT_EQ(Cam1().errors, 0u);
  EXPECT_EQ(Cam1().last_error, "");
  watch_.Answered("cam1", 404, milliseconds(1), "");
  EXPECT_EQ(Cam1().last_error, "HTTP 404");
  watch_.Answered("cam1", 502, std::nullopt, "Connection refused");
  watch_.Answered("cam1", 200, milliseconds(1), "");
  const DeviceState state = Cam1();
  EXPECT_EQ(state.requests, 4u);
  EXPECT_EQ(state.errors, 2u);
  EXPECT_EQ(state.last_status, 200);
  EXPECT_EQ(state.last_error, "Connection refused");  // kept after a success
  // A reply without an exchange does not count as one.
  EXPECT_EQ(state.slowest, milliseconds(1));
}

TEST_F(DeviceWatchTest, DevicesOutsideTheTableAreLeftOut) {
  watch_.Answered("nobody", 200, milliseconds(1), "");
  watch_.Waiting("nobody", 3);
  watch_.Waiting("lock2", 2);
  const std::vector<DeviceState> states = watch_.Read();
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0].requests + states[1].requests, 0u);
  EXPECT_EQ(states[1].waiting, 2);
}

}  // namespace
}  // namespace halvern::app::watch
