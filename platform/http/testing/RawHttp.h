#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/net/detail/Socket.h"
#include "platform/net/detail/SocketWait.h"

#ifndef _WIN32
#include <fcntl.h>
#endif

namespace halvern::platform::testing {

// A client connection to a loopback HTTP server that sends and reads raw
// bytes, so that a test sees the exact answer (head included) and can hold a
// connection open, half-written or silent. Every wait is bounded. Over the
// platform's socket calls (platform/net/detail/Socket.h): the same on Linux
// and Windows.
class RawHttpConnection {
 public:
  static constexpr std::chrono::seconds kWait{20};

  // Connects within `connect_wait`. A connection not made by then goes on
  // being made by the system (its attempt is held, as a client in a server's
  // listen queue would be); Connected() tells which.
  explicit RawHttpConnection(uint16_t port,
                             std::chrono::milliseconds connect_wait = kWait) {
    detail::StartSockets();
    socket_ = static_cast<NativeSocket>(::socket(AF_INET, SOCK_STREAM, 0));
    MakeNonBlocking();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      connected_ = true;
      return;
    }
    connected_ = detail::WaitReady(socket_, POLLOUT, Deadline(connect_wait)) && !Failed();
  }
  ~RawHttpConnection() { detail::CloseSocket(socket_); }
  RawHttpConnection(const RawHttpConnection&) = delete;
  RawHttpConnection& operator=(const RawHttpConnection&) = delete;

  bool Connected() const { return connected_; }

  bool Send(const std::string& bytes) {
    const int64_t deadline = Deadline(kWait);
    for (size_t sent = 0; sent < bytes.size();) {
      const detail::Transfer moved = detail::SendSome(socket_, bytes.data() + sent, bytes.size() - sent, deadline);
      if (moved.outcome != detail::Transfer::Outcome::kDone) return false;
      sent += moved.bytes;
    }
    return true;
  }

  // Everything the server sends until it closes the connection (or `wait`
  // passes, or the connection is reset).
  std::string ReadToEnd(std::chrono::milliseconds wait = kWait) {
    std::string received;
    const int64_t deadline = Deadline(wait);
    char buffer[4096];
    // The socket blocks: each receive waits for readiness first.
    while (detail::WaitReady(socket_, POLLIN, deadline)) {
      const detail::Transfer got = detail::ReceiveSome(socket_, buffer, sizeof buffer, deadline);
      if (got.outcome != detail::Transfer::Outcome::kDone) break;
      received.append(buffer, got.bytes);
    }
    return received;
  }

  // Whether the server closed (or reset) the connection within `wait`.
  bool ClosedByServer(std::chrono::milliseconds wait = kWait) {
    const int64_t deadline = Deadline(wait);
    if (!detail::WaitReady(socket_, POLLIN, deadline)) return false;
    char byte;
    const detail::Transfer got = detail::ReceiveSome(socket_, &byte, 1, deadline, /*peek=*/true);
    return got.outcome == detail::Transfer::Outcome::kEnded || got.outcome == detail::Transfer::Outcome::kFailed;
  }

 private:
  static int64_t Deadline(std::chrono::milliseconds wait) {
    return detail::DeadlineAfter(static_cast<int>(wait.count()));
  }

  // The transfers below wait for readiness themselves (Socket.h).
  void MakeNonBlocking() {
#ifdef _WIN32
    u_long on = 1;
    ::ioctlsocket(socket_, FIONBIO, &on);
#else
    ::fcntl(socket_, F_SETFL, ::fcntl(socket_, F_GETFL) | O_NONBLOCK);
#endif
  }

  // Whether the connection attempt failed (refused, reset).
  bool Failed() const {
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(socket_, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
    return error != 0;
  }

  NativeSocket socket_ = kNoSocket;
  bool connected_ = false;
};

// One answer split into its status, head and body.
struct RawHttpAnswer {
  int status = 0;
  std::string head;
  std::string body;
};

inline RawHttpAnswer SplitAnswer(const std::string& raw) {
  RawHttpAnswer answer;
  const size_t end = raw.find("\r\n\r\n");
  if (raw.size() < 12 || end == std::string::npos) return answer;
  answer.status = std::stoi(raw.substr(9, 3));
  answer.head = raw.substr(0, end);
  answer.body = raw.substr(end + 4);
  return answer;
}

// One request on a fresh connection that asks the server to close it after
// answering: "GET /metrics" gives the whole answer.
inline RawHttpAnswer RawRequest(uint16_t port, const std::string& method, const std::string& path,
                                const std::string& body = {}) {
  RawHttpConnection connection(port);
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  if (!connection.Send(request)) return {};
  return SplitAnswer(connection.ReadToEnd());
}

}  // namespace halvern::platform::testing
