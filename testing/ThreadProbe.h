#pragma once

#include <sys/types.h>

#include <chrono>

namespace halvern::testing {

// What the kernel says about a thread of this process: for tests that must
// know that another thread is really blocked waiting for input, not merely
// about to start its read (a read started after the event under test would
// prove nothing).

// The kernel's id of the calling thread.
pid_t ThisThreadId();

// Waits until thread `thread` of this process sleeps in a system call that
// waits for input (read, recv, recvfrom, poll, ppoll, select, pselect),
// looking every millisecond. False when that did not happen within `bound`.
bool AwaitBlockedOnInput(pid_t thread,
                         std::chrono::milliseconds bound = std::chrono::seconds(30));

}  // namespace halvern::testing
