#include "platform/thread/MainThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace halvern::platform {
namespace {

using namespace std::chrono_literals;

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

// A message loop that does not wait in WaitAndServe serves calls only when
// the hook tells it to: here the main thread serves once per hook call, so a
// call queued without one is never served and the bounded wait fails.
TEST_F(MainThreadTest, WakeHookIsCalledForEveryQueuedCall) {
  constexpr int kCalls = 5;
  std::mutex mutex;
  std::condition_variable hooked;
  int hooks = 0;  // guarded by mutex
  MainThread::SetWakeHook([&] {
    std::lock_guard lock(mutex);
    ++hooks;
    hooked.notify_one();
  });
  std::vector<int> served;
  std::thread worker([&] {
    for (int i = 0; i < kCalls; ++i) MainThread::Synchronize([&served, i] { served.push_back(i); });
  });
  while (served.size() < size_t{kCalls}) {
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(hooked.wait_for(lock, 30s, [&] { return static_cast<size_t>(hooks) > served.size(); }))
          << "no hook for call " << served.size();
    }
    MainThread::ServePending();
  }
  worker.join();
  MainThread::SetWakeHook(nullptr);
  EXPECT_EQ(hooks, kCalls);
  EXPECT_EQ(served, (std::vector<int>{0, 1, 2, 3, 4}));
}

// Several threads hand calls over at the same moment: every call runs on the
// main thread exactly once, each caller gets back its own result or its own
// exception, and each thread's calls keep their order.
TEST_F(MainThreadTest, CallsFromSeveralThreadsAtOnceEachReturnToTheirCaller) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 50;
  const auto main_id = std::this_thread::get_id();
  std::mutex mutex;
  std::condition_variable hooked;
  int queued = 0;  // guarded by mutex: hook calls, one per queued call
  MainThread::SetWakeHook([&] {
    std::lock_guard lock(mutex);
    ++queued;
    hooked.notify_one();
  });
  std::vector<std::vector<int>> ran(kThreads);  // touched on the main thread only
  bool all_on_main = true;
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const int mine = t * 1000 + round;
        int result = -1;
        try {
          MainThread::Synchronize([&, mine] {
            all_on_main = all_on_main && std::this_thread::get_id() == main_id;
            ran[mine / 1000].push_back(mine % 1000);
            if (mine % 3 == 0) throw std::runtime_error(std::to_string(mine));
            result = mine;
          });
        } catch (const std::runtime_error& error) {
          result = std::stoi(error.what());
        }
        mismatches[t] += result != mine;
      }
    });
  }
  // The main thread serves only once every thread that still has calls to
  // make waits with one queued, so several callers wait at the same time.
  for (;;) {
    size_t unfinished = 0;
    size_t served = 0;
    for (const std::vector<int>& calls : ran) {
      unfinished += calls.size() < size_t{kRounds};
      served += calls.size();
    }
    if (unfinished == 0) break;
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(hooked.wait_for(lock, 30s, [&] {
        return static_cast<size_t>(queued) - served == unfinished;
      })) << queued << " calls queued, " << served << " served";
    }
    MainThread::ServePending();
  }
  for (std::thread& caller : callers) caller.join();
  MainThread::SetWakeHook(nullptr);
  EXPECT_TRUE(all_on_main);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    ASSERT_EQ(ran[t].size(), static_cast<size_t>(kRounds)) << "thread " << t;
    for (int round = 0; round < kRounds; ++round) EXPECT_EQ(ran[t][round], round);
  }
}

}  // namespace
}  // namespace halvern::platform
