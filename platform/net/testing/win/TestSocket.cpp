#include "platform/net/testing/TestSocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <climits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/net/detail/Socket.h"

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
    const size_t piece = std::min<size_t>(bytes.size() - sent, INT_MAX);
    const int n = ::send(socket_, bytes.data() + sent, static_cast<int>(piece), 0);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

std::string TestSocket::ReceiveExactly(size_t size) const {
  std::string bytes(size, '\0');
  size_t got = 0;
  while (got < size) {
    const size_t piece = std::min<size_t>(size - got, INT_MAX);
    const int n = ::recv(socket_, bytes.data() + got, static_cast<int>(piece), 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

void TestSocket::Close() {
  if (socket_ != kNoSocket) ::closesocket(socket_);
  socket_ = kNoSocket;
}

TestListener::TestListener() {
  detail::StartSockets();
  socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (socket_ == kNoSocket || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(socket_, 8) != 0 ||
      ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (socket_ != kNoSocket) ::closesocket(socket_);
    throw std::runtime_error("cannot listen on loopback");
  }
  port_ = ntohs(address.sin_port);
}

TestListener::~TestListener() {
  ::closesocket(socket_);
}

// The accepted end never waits more than 30 s for data, so a broken
// transport fails the test instead of hanging it.
TestSocket TestListener::Accept() {
  const SOCKET peer = ::accept(socket_, nullptr, nullptr);
  const DWORD limit_ms = 30000;
  setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit_ms),
             sizeof limit_ms);
  return TestSocket(peer);
}

// State SYN_SENT towards 127.0.0.1:port in the system's TCP table.
bool ConnectPendingTo(uint16_t port) {
  ULONG size = 0;
  GetTcpTable(nullptr, &size, FALSE);
  std::vector<char> buffer(size + 4096);
  size = static_cast<ULONG>(buffer.size());
  auto* table = reinterpret_cast<MIB_TCPTABLE*>(buffer.data());
  if (GetTcpTable(table, &size, FALSE) != NO_ERROR) return false;
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW& row = table->table[i];
    if (row.dwState == MIB_TCP_STATE_SYN_SENT && row.dwRemoteAddr == htonl(INADDR_LOOPBACK) &&
        ntohs(static_cast<u_short>(row.dwRemotePort)) == port) {
      return true;
    }
  }
  return false;
}

}  // namespace halvern::platform::testing
