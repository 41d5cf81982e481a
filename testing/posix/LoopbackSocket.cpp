#include "testing/LoopbackSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace halvern::testing {

LoopbackSocket::LoopbackSocket(Mode mode) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // A backlog of 0 leaves room for exactly one queued connection: the filler's.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      (mode != Mode::kRefusing && ::listen(fd_, mode == Mode::kFull ? 0 : 8) != 0) ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("cannot set up a loopback socket");
  }
  port_ = ntohs(address.sin_port);
  if (mode == Mode::kFull) {
    // A blocking connect returns once the kernel has queued the connection.
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (filler_ < 0 || ::connect(filler_, reinterpret_cast<sockaddr*>(&address), length) != 0) {
      if (filler_ >= 0) ::close(filler_);
      ::close(fd_);
      throw std::runtime_error("cannot fill the accept queue");
    }
  }
}

LoopbackSocket::~LoopbackSocket() {
  if (filler_ >= 0) ::close(filler_);
  ::close(fd_);
}

bool LoopbackSocket::SomeoneConnected() {
  const int client = ::accept(fd_, nullptr, nullptr);
  if (client < 0) return false;
  ::close(client);
  return true;
}

}  // namespace halvern::testing
