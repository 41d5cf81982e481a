#include "platform/net/PlainIOHandler.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "base/Format.h"
#include "platform/net/detail/SocketWait.h"

namespace halvern::platform {

void PlainIOHandler::Attach(int socket, const std::string& host, uint16_t port, int) {
  socket_ = socket;
  host_ = host;
  port_ = port;
}

std::string PlainIOHandler::Peer() const {
  return host_ + ":" + std::to_string(port_);
}

size_t PlainIOHandler::Receive(void* buffer, size_t size, int timeout_ms) {
  const int64_t deadline = detail::DeadlineAfter(timeout_ms);
  for (;;) {
    const ssize_t got = ::recv(socket_, buffer, size, 0);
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
    const ssize_t sent = ::send(socket_, next, size, MSG_NOSIGNAL);
    if (sent > 0) {
      next += sent;
      size -= static_cast<size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      throw ETransportError(Format("Writing to %s failed: %s", {Peer(), detail::ErrorText(errno)}));
    }
    if (!detail::WaitReady(socket_, POLLOUT, detail::DeadlineAfter(kWriteStallTimeoutMs))) {
      throw ETransportError(Format("Writing to %s stalled for %d ms",
                                   {Peer(), kWriteStallTimeoutMs}));
    }
  }
}

}  // namespace halvern::platform
