#include "platform/net/detail/Socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>

#include "platform/net/detail/SocketCalls.h"
#include "platform/net/detail/SocketWait.h"

namespace halvern::platform::detail {

void StartSockets() {}

int LastSocketError() {
  return errno;
}

std::string LookupErrorText(int error) {
  return gai_strerror(error);
}

void SetNoDelay(NativeSocket socket) {
  const int on = 1;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void ShutDown(NativeSocket socket) {
  ::shutdown(socket, SHUT_RDWR);
}

void CloseSocket(NativeSocket socket) {
  ::close(socket);
}

SocketFailure ClassifySocketError(int error) {
  if (error == EINTR) return SocketFailure::kInterrupted;
  if (error == EAGAIN || error == EWOULDBLOCK) return SocketFailure::kWouldBlock;
  return SocketFailure::kOther;
}

std::ptrdiff_t ReceiveNow(NativeSocket socket, void* buffer, size_t size, bool peek) {
  return ::recv(socket, buffer, size, MSG_DONTWAIT | (peek ? MSG_PEEK : 0));
}

Transfer SendSome(NativeSocket socket, const void* buffer, size_t size, int64_t deadline_ms) {
  for (;;) {
    const ssize_t sent = ::send(socket, buffer, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) return {Transfer::Outcome::kDone, static_cast<size_t>(sent), 0};
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      return {Transfer::Outcome::kFailed, 0, errno};
    }
    if (!WaitReady(socket, POLLOUT, deadline_ms)) return {Transfer::Outcome::kTimedOut, 0, 0};
  }
}

// A shutdown wakes poll by itself: nothing more to keep.
struct ConnectAttempt::Signals {};

ConnectAttempt::ConnectAttempt(const addrinfo& address) : address_(address) {
  socket_ = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                     address.ai_protocol);
  if (socket_ < 0) error_ = errno;
}

ConnectAttempt::~ConnectAttempt() {
  if (socket_ != kNoSocket) ::close(socket_);
}

int ConnectAttempt::Start() {
  if (::connect(socket_, address_.ai_addr, address_.ai_addrlen) == 0) return 0;
  return errno == EINPROGRESS ? kPending : errno;
}

int ConnectAttempt::Finish(int64_t deadline_ms) {
  if (!WaitReady(socket_, POLLOUT, deadline_ms)) return kTimedOut;
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  return error;
}

void ConnectAttempt::Interrupt() {
  ShutDown(socket_);
}

}  // namespace halvern::platform::detail
