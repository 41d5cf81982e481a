#include "platform/net/testing/ReaderProbe.h"

#include <condition_variable>
#include <mutex>

#include "platform/net/win/Overlapped.h"

namespace halvern::platform::testing {

namespace {

// The waits for input begun and not yet taken by AwaitBlocked. Counted under
// a mutex, not with a semaphore, whose wake-up this build's C++ library can lose.
struct InputWaits {
  std::mutex mutex;
  std::condition_variable begun;
  int count = 0;  // guarded by mutex
};

InputWaits& Waits() {
  static InputWaits waits;
  return waits;
}

void NoteInputWait() {
  InputWaits& waits = Waits();
  {
    std::lock_guard lock(waits.mutex);
    ++waits.count;
  }
  waits.begun.notify_all();
}

}  // namespace

struct ReaderProbe::State {};

ReaderProbe::ReaderProbe() : state_(std::make_unique<State>()) {
  {
    std::lock_guard lock(Waits().mutex);
    Waits().count = 0;
  }
  detail::SetInputWaitHook(NoteInputWait);
}

ReaderProbe::~ReaderProbe() {
  detail::SetInputWaitHook(nullptr);
}

void ReaderProbe::Enter() {}

bool ReaderProbe::AwaitBlocked(std::chrono::milliseconds bound) {
  InputWaits& waits = Waits();
  std::unique_lock lock(waits.mutex);
  if (!waits.begun.wait_for(lock, bound, [&waits] { return waits.count > 0; })) return false;
  --waits.count;
  return true;
}

}  // namespace halvern::platform::testing
