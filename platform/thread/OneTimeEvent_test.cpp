#include "platform/thread/OneTimeEvent.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace halvern::platform {
namespace {

using namespace std::chrono_literals;

TEST(OneTimeEventTest, WaitsEndOnceItIsSetAndNotBefore) {
  OneTimeEvent event;
  EXPECT_FALSE(event.WaitFor(10ms));
  EXPECT_FALSE(event.IsSet());
  event.Set();
  event.Set();
  EXPECT_TRUE(event.IsSet());
  EXPECT_TRUE(event.WaitFor(0ms));
  event.Wait();
}

// Set on one thread just as others begin to wait, many times over: every
// waiter wakes (a wake-up lost between a waiter's look and its sleep would
// hang the round).
TEST(OneTimeEventTest, EveryWaiterWakesWhenItIsSetAsTheyBeginToWait) {
  for (int round = 0; round < 300; ++round) {
    OneTimeEvent event;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) waiters.emplace_back([&] { event.Wait(); });
    event.Set();
    for (std::thread& waiter : waiters) waiter.join();
  }
}

}  // namespace
}  // namespace halvern::platform
