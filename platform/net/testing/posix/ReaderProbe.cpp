#include "platform/net/testing/ReaderProbe.h"

#include <future>

#include "testing/ThreadProbe.h"

namespace halvern::platform::testing {

struct ReaderProbe::State {
  std::promise<pid_t> reader;
};

ReaderProbe::ReaderProbe() : state_(std::make_unique<State>()) {}

ReaderProbe::~ReaderProbe() = default;

void ReaderProbe::Enter() {
  state_->reader.set_value(halvern::testing::ThisThreadId());
}

bool ReaderProbe::AwaitBlocked(std::chrono::milliseconds bound) {
  std::future<pid_t> reader = state_->reader.get_future();
  if (reader.wait_for(bound) != std::future_status::ready) return false;
  return halvern::testing::AwaitBlockedOnInput(reader.get(), bound);
}

}  // namespace halvern::platform::testing
