#include "platform/net/detail/Socket.h"

#include "platform/net/detail/SocketCalls.h"
#include "platform/net/detail/SocketWait.h"

namespace halvern::platform::detail {

Transfer ReceiveSome(NativeSocket socket, void* buffer, size_t size, int64_t deadline_ms,
                     bool peek) {
  for (;;) {
    const std::ptrdiff_t got = ReceiveNow(socket, buffer, size, peek);
    if (got > 0) return {Transfer::Outcome::kDone, static_cast<size_t>(got), 0};
    if (got == 0) return {Transfer::Outcome::kEnded, 0, 0};
    const int error = LastSocketError();
    switch (ClassifySocketError(error)) {
      case SocketFailure::kInterrupted:
        continue;
      case SocketFailure::kShutDown:
        return {Transfer::Outcome::kEnded, 0, 0};
      case SocketFailure::kOther:
        return {Transfer::Outcome::kFailed, 0, error};
      case SocketFailure::kWouldBlock:
        break;
    }
    if (!WaitReady(socket, POLLIN, deadline_ms)) return {Transfer::Outcome::kTimedOut, 0, 0};
  }
}

NativeSocket ConnectAttempt::Release() {
  const NativeSocket socket = socket_;
  socket_ = kNoSocket;
  return socket;
}

}  // namespace halvern::platform::detail
