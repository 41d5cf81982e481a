#include "platform/net/testing/TestSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace halvern::platform::testing {

TestSocket::TestSocket(TestSocket&& other) noexcept
    : socket_(std::exchange(other.socket_, kNoSocket)) {}

TestSocket& TestSocket::operator=(TestSocket&& other) noexcept {
  Close();
  socket_ = std::exchange(other.socket_, kNoSocket);
  return *this;
}

bool TestSocket::Send(const std::string& bytes) const {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

std::string TestSocket::ReceiveExactly(size_t size) const {
  std::string bytes(size, '\0');
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::recv(socket_, bytes.data() + got, size - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

void TestSocket::Close() {
  if (socket_ != kNoSocket) ::close(socket_);
  socket_ = kNoSocket;
}

TestListener::TestListener() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(socket_, 8) != 0 ||
      ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (socket_ >= 0) ::close(socket_);
    throw std::runtime_error("cannot listen on loopback");
  }
  port_ = ntohs(address.sin_port);
}

TestListener::~TestListener() {
  ::close(socket_);
}

// The accepted end never waits more than 30 s for data, so a broken
// transport fails the test instead of hanging it.
TestSocket TestListener::Accept() {
  const int peer = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
  const timeval limit{30, 0};
  setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return TestSocket(peer);
}

// State SYN_SENT (02) towards 127.0.0.1:port in /proc/net/tcp.
bool ConnectPendingTo(uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  char remote[32];
  std::snprintf(remote, sizeof remote, "0100007F:%04X 02", port);
  while (std::getline(table, line)) {
    if (line.find(remote) != std::string::npos) return true;
  }
  return false;
}

}  // namespace halvern::platform::testing
