#include "testing/LoopbackSocket.h"

#include <winsock2.h>

#include <stdexcept>

namespace halvern::testing {

namespace {

void StartWinsock() {
  static const int started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  (void)started;
}

}  // namespace

LoopbackSocket::LoopbackSocket(Mode mode) {
  StartWinsock();
  fd_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  // A backlog of 0 leaves room for exactly one queued connection: the filler's.
  u_long non_blocking = 1;
  if (fd_ == INVALID_SOCKET || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      (mode != Mode::kRefusing && ::listen(fd_, mode == Mode::kFull ? 0 : 8) != 0) ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ioctlsocket(fd_, FIONBIO, &non_blocking) != 0) {
    if (fd_ != INVALID_SOCKET) ::closesocket(fd_);
    throw std::runtime_error("cannot set up a loopback socket");
  }
  port_ = ntohs(address.sin_port);
  if (mode == Mode::kFull) {
    // A blocking connect returns once the system has queued the connection.
    filler_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (filler_ == INVALID_SOCKET ||
        ::connect(filler_, reinterpret_cast<sockaddr*>(&address), length) != 0) {
      if (filler_ != INVALID_SOCKET) ::closesocket(filler_);
      ::closesocket(fd_);
      throw std::runtime_error("cannot fill the accept queue");
    }
  }
}

LoopbackSocket::~LoopbackSocket() {
  if (filler_ != INVALID_SOCKET) ::closesocket(filler_);
  ::closesocket(fd_);
}

bool LoopbackSocket::SomeoneConnected() {
  const SOCKET client = ::accept(fd_, nullptr, nullptr);
  if (client == INVALID_SOCKET) return false;
  ::closesocket(client);
  return true;
}

}  // namespace halvern::testing
