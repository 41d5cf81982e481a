#pragma once

#include <chrono>
#include <memory>

namespace halvern::platform::testing {

// Tells a test that a thread reading from a transport is really blocked
// waiting for input, not merely about to start its read (a read started
// after the event under test would prove nothing). On Linux it asks the
// kernel about the thread (testing/ThreadProbe.h); on Windows the socket
// layer reports each wait for input as it begins (its zero-byte receive is
// pending, so a shutdown from then on ends it).
//
// Threads: the test's thread makes, asks and destroys the probe; Enter runs
// on the reader's thread. At most one probe exists at a time.
class ReaderProbe {
 public:
  ReaderProbe();
  ~ReaderProbe();
  ReaderProbe(const ReaderProbe&) = delete;
  ReaderProbe& operator=(const ReaderProbe&) = delete;

  // On the reader's thread, before it reads.
  void Enter();
  // True once the reader waits for input; false when it did not within `bound`.
  bool AwaitBlocked(std::chrono::milliseconds bound = std::chrono::seconds(30));

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace halvern::platform::testing
