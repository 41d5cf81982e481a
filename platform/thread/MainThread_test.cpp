#include "platform/thread/MainThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace halvern::platform {
namespace {

class MainThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { MainThread::Adopt(); }
};

TEST_F(MainThreadTest, CallOnMainThreadRunsAtOnce) {
  bool ran = false;
  MainThread::Synchronize([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(MainThread::IsCurrent());
}

TEST_F(MainThreadTest, CallFromOtherThreadRunsOnMainThreadAndWaits) {
  const auto main_id = std::this_thread::get_id();
  std::atomic<bool> returned{false};
  std::thread::id ran_on;
  std::thread worker([&] {
    MainThread::Synchronize([&] { ran_on = std::this_thread::get_id(); });
    returned = true;
    MainThread::Wake();
  });
  MainThread::ServeUntil([&] { return returned.load(); });
  worker.join();
  EXPECT_EQ(ran_on, main_id);
}

TEST_F(MainThreadTest, ExceptionIsRaisedAgainInTheCallingThread) {
  std::atomic<bool> finished{false};
  std::string caught;
  std::thread worker([&] {
    try {
      MainThread::Synchronize([] { throw std::runtime_error("handler failed"); });
    } catch (const std::runtime_error& error) {
      caught = error.what();
    }
    finished = true;
    MainThread::Wake();
  });
  MainThread::ServeUntil([&] { return finished.load(); });
  worker.join();
  EXPECT_EQ(caught, "handler failed");
}

TEST_F(MainThreadTest, CallsFromOneThreadRunInOrder) {
  std::vector<int> order;
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) MainThread::Synchronize([&order, i] { order.push_back(i); });
    finished = true;
    MainThread::Wake();
  });
  MainThread::ServeUntil([&] { return finished.load(); });
  worker.join();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST_F(MainThreadTest, WakeHookIsCalledForEveryQueuedCall) {
  std::atomic<int> hooks{0};
  MainThread::SetWakeHook([&] { ++hooks; });
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    MainThread::Synchronize([] {});
    finished = true;
  });
  while (!finished) MainThread::WaitAndServe(std::chrono::milliseconds(5));
  worker.join();
  MainThread::SetWakeHook(nullptr);
  EXPECT_GE(hooks.load(), 1);
}

}  // namespace
}  // namespace halvern::platform
