#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/net/NativeSocket.h"

namespace halvern::platform::detail {

// The single system calls under the socket layer's loops. The loops
// (ReceiveSome in Socket.cpp, PollReady in SocketWait.cpp) are written once
// against these; each system implements them: POSIX in posix/Socket.cpp and
// posix/SocketWait.cpp, Winsock in win/Socket.cpp and win/SocketWait.cpp.
// Any thread.

// What the error of a failed socket call asks of the loop around it.
enum class SocketFailure {
  kInterrupted,  // a signal cut the call short: make it again
  kWouldBlock,   // nothing to move yet: wait for the socket, then again
  kShutDown,     // our own ShutDown ended it (Winsock): the stream has ended
  kOther,        // a real failure: report the error
};
SocketFailure ClassifySocketError(int error);

// One receive from a non-blocking socket that does not wait: the number of
// bytes received (> 0), 0 at the end of the stream, or < 0 when it failed
// (LastSocketError says why). With `peek` the bytes stay in the socket.
std::ptrdiff_t ReceiveNow(NativeSocket socket, void* buffer, size_t size, bool peek);

// One poll of `socket` for `events` (POLLIN, POLLOUT), waiting at most
// `wait_ms` (-1: without a limit): > 0 when ready, 0 when the time passed,
// < 0 when the poll failed (LastSocketError says why).
int PollOnce(NativeSocket socket, short events, int wait_ms);

// Polls until `socket` is ready for `events`, or `deadline_ms` passed: true
// when ready (or when the poll itself failed, which the transfer that follows
// reports), false on expiry. Made again after an interruption or an early
// wake, for the time that is left.
bool PollReady(NativeSocket socket, short events, int64_t deadline_ms);

}  // namespace halvern::platform::detail
