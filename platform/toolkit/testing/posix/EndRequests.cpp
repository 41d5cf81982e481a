#include "platform/toolkit/testing/EndRequests.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>

namespace halvern::platform::testing {

namespace {

// At the test program's start, before any thread exists, the end requests are
// blocked in the main thread, so in every thread (as the program's start does,
// TerminationSignals.h): one raised at the process waits for a test's
// TerminationSignals instead of ending the test program.
const bool kBlocked = [] {
  sigset_t set;
  sigemptyset(&set);
  for (const EndRequest& request : EndRequests()) sigaddset(&set, request.code);
  return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}();

}  // namespace

const std::vector<EndRequest>& EndRequests() {
  static const std::vector<EndRequest> requests = {
      {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}, {"SIGTERM", SIGTERM}};
  return requests;
}

void RaiseInThisProcess(const EndRequest& request) {
  (void)kBlocked;
  kill(getpid(), request.code);
}

}  // namespace halvern::platform::testing
