#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

namespace halvern::platform::testing {

// A client connection to a loopback HTTP server that sends and reads raw
// bytes, so that a test sees the exact answer (head included) and can hold a
// connection open, half-written or silent. Every wait is bounded.
class RawHttpConnection {
 public:
  static constexpr std::chrono::seconds kWait{20};

  explicit RawHttpConnection(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawHttpConnection() { ::close(fd_); }
  RawHttpConnection(const RawHttpConnection&) = delete;
  RawHttpConnection& operator=(const RawHttpConnection&) = delete;

  bool Connected() const { return connected_; }

  bool Send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  // Everything the server sends until it closes the connection (or `wait`
  // passes, or the connection is reset).
  std::string ReadToEnd(std::chrono::milliseconds wait = kWait) {
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    char buffer[4096];
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd ready{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) != 1) break;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      received.append(buffer, static_cast<size_t>(n));
    }
    return received;
  }

  // Whether the server closed (or reset) the connection within `wait`.
  bool ClosedByServer(std::chrono::milliseconds wait = kWait) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(wait.count())) != 1) return false;
    char byte;
    return ::recv(fd_, &byte, 1, MSG_PEEK) <= 0;
  }

 private:
  int fd_ = -1;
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
