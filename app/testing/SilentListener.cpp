#include "app/testing/SilentListener.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace halvern::app::testing {

SilentListener::SilentListener(uint16_t port)
    : socket_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  const int reuse = 1;
  setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(socket_, 16) != 0 ||
      getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "cannot listen: " << std::strerror(errno);
  }
  port_ = ntohs(address.sin_port);
}

SilentListener::~SilentListener() {
  for (int connection : accepted_) close(connection);
  close(socket_);
}

bool SilentListener::AwaitConnection(std::chrono::milliseconds timeout) {
  pollfd entry{socket_, POLLIN, 0};
  if (poll(&entry, 1, static_cast<int>(timeout.count())) != 1) return false;
  const int connection = accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
  if (connection < 0) return false;
  accepted_.push_back(connection);
  return true;
}

}  // namespace halvern::app::testing
