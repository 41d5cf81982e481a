#include "platform/net/PlainIOHandler.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "base/Format.h"
#include "platform/net/detail/SocketWait.h"

namespace halvern::platform {

void PlainIOHandler::Attach(NativeSocket socket, const std::string& host, uint16_t port, int) {
  socket_ = socket;
  host_ = host;
  port_ = port;
  // Blocking, so that a read without a time limit waits inside recv itself
  // (one call per read instead of poll and recv). Every other read and every
  // write passes MSG_DONTWAIT and waits in poll, within its time limit.
  const int flags = ::fcntl(socket, F_GETFL);
  if (flags < 0 || ::fcntl(socket, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    throw ETransportError(
        Format("Cannot set up the socket to %s: %s", {Peer(), detail::ErrorText(errno)}));
  }
}

std::string PlainIOHandler::Peer() const {
  return host_ + ":" + std::to_string(port_);
}

size_t PlainIOHandler::Receive(void* buffer, size_t size, int timeout_ms) {
  const int64_t deadline = detail::DeadlineAfter(timeout_ms);
  // Without a limit, recv waits by itself; a Disconnect's shutdown ends it.
  const int flags = timeout_ms < 0 ? 0 : MSG_DONTWAIT;
  for (;;) {
    const ssize_t got = ::recv(socket_, buffer, size, flags);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      throw ETransportError(
          Format("Reading from %s failed: %s", {Peer(), detail::ErrorText(errno)}));
    }
    if (!detail::WaitReady(socket_, POLLIN, deadline)) {
      throw ETransportError(Format("No data from %s within %d ms", {Peer(), timeout_ms}));
    }
  }
}

void PlainIOHandler::Send(const void* buffer, size_t size) {
  const auto* next = static_cast<const char*>(buffer);
  while (size > 0) {
    const ssize_t sent = ::send(socket_, next, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      next += sent;
      size -= static_cast<size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      throw ETransportError(Format("Writing to %s failed: %s", {Peer(), detail::ErrorText(errno)}));
    }
    if (!detail::WaitReady(socket_, POLLOUT, detail::DeadlineAfter(WriteStallTimeoutMs))) {
      throw EWriteStalled(Peer(), WriteStallTimeoutMs);
    }
  }
}

}  // namespace halvern::platform
