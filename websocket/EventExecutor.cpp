/*
 * Provides the two shared executors: one passes each call to MainThread::Synchronize, the other
 * makes it in place.
 */
#include "websocket/EventExecutor.h"

#include "platform/thread/MainThread.h"

namespace halvern {

namespace {

class MainThreadHandOver : public EventExecutor {
 public:
  void Run(const std::function<void()>& call) override { platform::MainThread::Synchronize(call); }
};

class CallingThread : public EventExecutor {
 public:
  void Run(const std::function<void()>& call) override { call(); }
};

}  // namespace

EventExecutor& MainThreadExecutor() {
  // Built on first use, which C++ guarantees happens once even with several threads calling.
  static MainThreadHandOver executor;
  return executor;
}

EventExecutor& CallingThreadExecutor() {
  static CallingThread executor;
  return executor;
}

}  // namespace halvern
