#pragma once

#include <winsock2.h>

#include <cstdint>

#include "platform/net/NativeSocket.h"

namespace halvern::platform::detail {

// Overlapped Winsock transfers as bounded waits that another thread can end:
// Winsock wakes no waiting thread when a socket is shut down, but cancelling
// (CancelIoEx, as ShutDown does) ends every overlapped transfer at once.

// The calling thread's event for its overlapped transfers, reset, made on
// first use. One transfer at a time per thread: each is awaited before the
// next begins.
WSAEVENT FreshThreadEvent();

// What an overlapped transfer ended with.
struct Completion {
  bool finished = false;  // false: the deadline passed and it was cancelled unfinished
  DWORD bytes = 0;
  int error = 0;          // 0, or why it failed (WSA_OPERATION_ABORTED: cancelled elsewhere)
};

// Waits for a transfer that its call left pending (or finished at once) until
// `deadline_ms` (kNoDeadline: no limit), and cancels it when the time runs
// out. It has ended when this returns, so its buffer and event are free again.
Completion AwaitOverlapped(NativeSocket socket, WSAOVERLAPPED& overlapped, int64_t deadline_ms);

// For tests: when set, called on a thread whose wait for input has begun
// (its zero-byte receive is pending, so a ShutDown from now on ends it), just
// before it blocks. Set it while no wait runs.
void SetInputWaitHook(void (*hook)());
// Calls that hook, if any.
void InputWaitBegun();

// The milliseconds to wait until `deadline_ms`, as the system's waits take them.
DWORD WaitMsUntil(int64_t deadline_ms);

}  // namespace halvern::platform::detail
