#include "testing/LoopbackSocket.h"

#include <winsock2.h>

#include <stdexcept>

namespace halvern::testing {

namespace {

SOCKET AsSocket(intptr_t handle) {
  return static_cast<SOCKET>(handle);
}

}  // namespace

// Winsock sockets under Wine are the host's: a backlog of 0 leaves room for
// exactly one queued connection there, the filler's.
LoopbackSocket::LoopbackSocket(Mode mode) {
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("cannot start Winsock");
  const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  fd_ = static_cast<intptr_t>(listener);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  u_long non_blocking = 1;
  if (listener == INVALID_SOCKET ||
      ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      (mode != Mode::kRefusing && ::listen(listener, mode == Mode::kFull ? 0 : 8) != 0) ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::ioctlsocket(listener, FIONBIO, &non_blocking) != 0) {
    if (listener != INVALID_SOCKET) ::closesocket(listener);
    ::WSACleanup();
    throw std::runtime_error("cannot set up a loopback socket");
  }
  port_ = ntohs(address.sin_port);
  if (mode == Mode::kFull) {
    const SOCKET filler = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    filler_ = static_cast<intptr_t>(filler);
    if (filler == INVALID_SOCKET ||
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), length) != 0) {
      if (filler != INVALID_SOCKET) ::closesocket(filler);
      ::closesocket(listener);
      ::WSACleanup();
      throw std::runtime_error("cannot fill the accept queue");
    }
  }
}

LoopbackSocket::~LoopbackSocket() {
  if (filler_ >= 0) ::closesocket(AsSocket(filler_));
  ::closesocket(AsSocket(fd_));
  ::WSACleanup();
}

bool LoopbackSocket::SomeoneConnected() {
  const SOCKET client = ::accept(AsSocket(fd_), nullptr, nullptr);
  if (client == INVALID_SOCKET) return false;
  ::closesocket(client);
  return true;
}

}  // namespace halvern::testing
