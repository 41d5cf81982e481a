#include "platform/net/detail/Socket.h"

#include <windows.h>

#include <algorithm>
#include <climits>

#include "platform/net/detail/SocketCalls.h"
#include "platform/net/detail/SocketWait.h"
#include "platform/net/win/Overlapped.h"

namespace halvern::platform::detail {

namespace {

// Overlapped sends go out in pieces of at most this size, so that a send
// that waits for the peer is one that made no progress for its whole bound.
constexpr size_t kSendPiece = 64 * 1024;

ULONG Piece(size_t size, size_t most) {
  return static_cast<ULONG>(std::min(size, most));
}

}  // namespace

void StartSockets() {
  static const int started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  (void)started;  // a failure shows in the first socket call
}

int LastSocketError() {
  return WSAGetLastError();
}

std::string LookupErrorText(int error) {
  return ErrorText(error);
}

void SetNoDelay(NativeSocket socket) {
  const BOOL on = TRUE;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

// Winsock's shutdown alone wakes no thread that waits on the socket: the
// waits here are overlapped transfers, which cancelling ends. Shut down
// first, so that a transfer begun after the cancel fails at once.
void ShutDown(NativeSocket socket) {
  ::shutdown(socket, SD_BOTH);
  CancelIoEx(reinterpret_cast<HANDLE>(socket), nullptr);
}

void CloseSocket(NativeSocket socket) {
  ::closesocket(socket);
}

SocketFailure ClassifySocketError(int error) {
  if (error == WSAESHUTDOWN) return SocketFailure::kShutDown;
  if (error == WSAEINTR) return SocketFailure::kInterrupted;
  if (error == WSAEWOULDBLOCK) return SocketFailure::kWouldBlock;
  return SocketFailure::kOther;
}

// The socket is non-blocking (ConnectAttempt): recv does not wait.
std::ptrdiff_t ReceiveNow(NativeSocket socket, void* buffer, size_t size, bool peek) {
  return ::recv(socket, static_cast<char*>(buffer), static_cast<int>(Piece(size, INT_MAX)),
                peek ? MSG_PEEK : 0);
}

// Overlapped, so that ShutDown on another thread ends a send that waits for
// the peer at once.
Transfer SendSome(NativeSocket socket, const void* buffer, size_t size, int64_t deadline_ms) {
  WSABUF piece{Piece(size, kSendPiece), static_cast<char*>(const_cast<void*>(buffer))};
  for (;;) {
    WSAOVERLAPPED overlapped{};
    overlapped.hEvent = FreshThreadEvent();
    DWORD sent = 0;
    if (WSASend(socket, &piece, 1, &sent, 0, &overlapped, nullptr) != 0) {
      const int error = WSAGetLastError();
      if (error == WSAEWOULDBLOCK) {
        if (!WaitReady(socket, POLLOUT, deadline_ms)) return {Transfer::Outcome::kTimedOut, 0, 0};
        continue;
      }
      if (error != WSA_IO_PENDING) return {Transfer::Outcome::kFailed, 0, error};
    }
    const Completion done = AwaitOverlapped(socket, overlapped, deadline_ms);
    if (!done.finished) return {Transfer::Outcome::kTimedOut, 0, 0};
    if (done.error == WSA_OPERATION_ABORTED) return {Transfer::Outcome::kFailed, 0, WSAESHUTDOWN};
    if (done.error != 0) return {Transfer::Outcome::kFailed, 0, done.error};
    return {Transfer::Outcome::kDone, done.bytes, 0};
  }
}

struct ConnectAttempt::Signals {
  WSAEVENT connected = WSACreateEvent();  // FD_CONNECT
  WSAEVENT wake = WSACreateEvent();       // set by Interrupt
  Signals() = default;
  Signals(const Signals&) = delete;
  Signals& operator=(const Signals&) = delete;
  ~Signals() {
    WSACloseEvent(connected);
    WSACloseEvent(wake);
  }
};

ConnectAttempt::ConnectAttempt(const addrinfo& address) : address_(address) {
  StartSockets();
  const SOCKET socket = WSASocketW(address.ai_family, address.ai_socktype, address.ai_protocol,
                                   nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) {
    error_ = WSAGetLastError();
    return;
  }
  socket_ = socket;
  u_long non_blocking = 1;
  if (ioctlsocket(socket, FIONBIO, &non_blocking) != 0) error_ = WSAGetLastError();
  signals_ = std::make_unique<Signals>();
}

ConnectAttempt::~ConnectAttempt() {
  if (socket_ != kNoSocket) ::closesocket(socket_);
}

int ConnectAttempt::Start() {
  if (error_ != 0) return error_;
  if (WSAEventSelect(socket_, signals_->connected, FD_CONNECT) != 0) return WSAGetLastError();
  if (::connect(socket_, address_.ai_addr, static_cast<int>(address_.ai_addrlen)) == 0) {
    WSAEventSelect(socket_, nullptr, 0);
    return 0;
  }
  const int error = WSAGetLastError();
  if (error == WSAEWOULDBLOCK) return kPending;
  WSAEventSelect(socket_, nullptr, 0);
  return error;
}

int ConnectAttempt::Finish(int64_t deadline_ms) {
  const DWORD wait_ms = WaitMsUntil(deadline_ms);
  const WSAEVENT events[] = {signals_->connected, signals_->wake};
  const DWORD woken = WSAWaitForMultipleEvents(2, events, FALSE, wait_ms, FALSE);
  int result = WSAEINTR;
  if (woken == WSA_WAIT_TIMEOUT) {
    result = kTimedOut;
  } else if (woken == WSA_WAIT_EVENT_0) {
    WSANETWORKEVENTS happened{};
    if (WSAEnumNetworkEvents(socket_, signals_->connected, &happened) != 0) {
      result = WSAGetLastError();
    } else if (happened.lNetworkEvents & FD_CONNECT) {
      result = happened.iErrorCode[FD_CONNECT_BIT];
    }
  }
  // Ends the association with the event; the socket stays non-blocking.
  WSAEventSelect(socket_, nullptr, 0);
  return result;
}

void ConnectAttempt::Interrupt() {
  WSASetEvent(signals_->wake);
  ShutDown(socket_);
}

}  // namespace halvern::platform::detail
