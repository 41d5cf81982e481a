#include "platform/thread/StopSignal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "platform/thread/OneTimeEvent.h"

namespace halvern::platform {
namespace {

TEST(StopSignalTest, CallbacksRunOnceWhenTheStopIsRequestedOrAtOnceWhenItWas) {
  StopSource source;
  int before = 0;
  int after = 0;
  int unstoppable = 0;
  const StopCallback registered(source.Token(), [&] { ++before; });
  const StopCallback never(StopToken(), [&] { ++unstoppable; });
  EXPECT_FALSE(source.Token().StopRequested());

  source.RequestStop();
  source.RequestStop();
  EXPECT_EQ(before, 1);
  EXPECT_TRUE(source.StopRequested());
  EXPECT_TRUE(source.Token().StopRequested());

  const StopCallback late(source.Token(), [&] { ++after; });
  EXPECT_EQ(after, 1);  // in its constructor
  EXPECT_EQ(before, 1);
  EXPECT_EQ(unstoppable, 0);
  EXPECT_FALSE(StopToken().StopRequested());
}

TEST(StopSignalTest, ACallbackDestroyedWhileAnotherThreadRunsItWaitsUntilItHasReturned) {
  StopSource source;
  OneTimeEvent entered;
  OneTimeEvent destroying;
  std::atomic<bool> returned{false};
  std::optional<StopCallback> callback;
  callback.emplace(source.Token(), [&] {
    entered.Set();
    destroying.Wait();
    // Gives a destructor that does not wait the time to return first.
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    returned = true;
  });
  std::thread stopper([&] { source.RequestStop(); });
  entered.Wait();
  destroying.Set();
  callback.reset();
  EXPECT_TRUE(returned) << "the destructor returned while the callback still ran";
  stopper.join();
}

// The stop of an attempt often comes just as the attempt ends: the request
// runs the callback on one thread while the other destroys it. Each round
// must end (the std::stop_callback of a futex-less libstdc++ can hang here).
TEST(StopSignalTest, AStopRacingTheEndOfItsCallbackNeverHangs) {
  for (int round = 0; round < 500; ++round) {
    StopSource source;
    std::atomic<int> runs{0};
    std::thread stopper;
    {
      const StopCallback callback(source.Token(), [&] { ++runs; });
      stopper = std::thread([&] { source.RequestStop(); });
    }
    stopper.join();
    EXPECT_LE(runs.load(), 1) << "round " << round;
  }
}

}  // namespace
}  // namespace halvern::platform
