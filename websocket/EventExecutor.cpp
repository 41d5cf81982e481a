#include "websocket/EventExecutor.h"

#include "platform/thread/MainThread.h"

namespace halvern {

namespace {

class MainThreadHandOver : public TEventExecutor {
 public:
  void Run(const std::function<void()>& call) override { platform::MainThread::Synchronize(call); }
};

class CallingThread : public TEventExecutor {
 public:
  void Run(const std::function<void()>& call) override { call(); }
};

}  // namespace

TEventExecutor& MainThreadExecutor() {
  static MainThreadHandOver executor;
  return executor;
}

TEventExecutor& CallingThreadExecutor() {
  static CallingThread executor;
  return executor;
}

}  // namespace halvern
