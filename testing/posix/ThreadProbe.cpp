#include "testing/ThreadProbe.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace halvern::testing {

namespace {

// The system calls that wait for input; some exist on some architectures only.
constexpr long kInputWaits[] = {
    SYS_read, SYS_recvfrom, SYS_ppoll, SYS_pselect6,
#ifdef SYS_poll
    SYS_poll,
#endif
#ifdef SYS_select
    SYS_select,
#endif
};

// The number of the system call that `thread` sleeps in; nothing while it
// runs, or when it is gone. The state field of /proc/self/task/<tid>/stat is
// S for such a sleep ("comm" before it may hold spaces, so the state follows
// the last ')'), and .../syscall starts with the call's number ("running"
// while the thread is outside one).
std::optional<long> SleepingIn(pid_t thread) {
  const std::string task = "/proc/self/task/" + std::to_string(thread);
  std::string stat;
  if (!std::getline(std::ifstream(task + "/stat"), stat)) return std::nullopt;
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'S') {
    return std::nullopt;
  }
  long number = -1;
  if (!(std::ifstream(task + "/syscall") >> number)) return std::nullopt;
  return number;
}

}  // namespace

pid_t ThisThreadId() {
  return static_cast<pid_t>(::syscall(SYS_gettid));
}

bool AwaitBlockedOnInput(pid_t thread, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  do {
    const std::optional<long> call = SleepingIn(thread);
    if (call && std::find(std::begin(kInputWaits), std::end(kInputWaits), *call) !=
                    std::end(kInputWaits)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

}  // namespace halvern::testing
