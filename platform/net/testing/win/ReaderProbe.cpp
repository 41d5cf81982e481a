#include "platform/net/testing/ReaderProbe.h"

#include <semaphore>

#include "platform/net/win/Overlapped.h"

namespace halvern::platform::testing {

namespace {

// Released each time a thread's wait for input begins.
std::counting_semaphore<> input_waits(0);

}  // namespace

struct ReaderProbe::State {};

ReaderProbe::ReaderProbe() : state_(std::make_unique<State>()) {
  while (input_waits.try_acquire()) {
  }
  detail::SetInputWaitHook([] { input_waits.release(); });
}

ReaderProbe::~ReaderProbe() {
  detail::SetInputWaitHook(nullptr);
}

void ReaderProbe::Enter() {}

bool ReaderProbe::AwaitBlocked(std::chrono::milliseconds bound) {
  return input_waits.try_acquire_for(bound);
}

}  // namespace halvern::platform::testing
