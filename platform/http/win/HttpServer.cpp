#include "platform/http/HttpServer.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <list>
#include <thread>
#include <utility>
#include <vector>

#include "base/Clock.h"
#include "base/Format.h"
#include "platform/http/detail/ListenAddress.h"
#include "platform/net/detail/Socket.h"
#include "platform/net/URI.h"
#include "platform/net/detail/SocketWait.h"

namespace halvern::platform {

namespace {

// Room for a burst of clients while the server makes room for them.
constexpr int kListenBacklog = 256;
constexpr size_t kReadPiece = 4096;
constexpr std::string_view kHeadEnd = "\r\n\r\n";

// A socket, closed when its owner goes.
class OwnedSocket {
 public:
  explicit OwnedSocket(SOCKET socket = INVALID_SOCKET) : socket_(socket) {}
  ~OwnedSocket() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
  }
  OwnedSocket(OwnedSocket&& other) noexcept : socket_(std::exchange(other.socket_, INVALID_SOCKET)) {}
  OwnedSocket& operator=(OwnedSocket&&) = delete;
  SOCKET Get() const { return socket_; }

 private:
  SOCKET socket_;
};

[[noreturn]] void ThrowListenError(const std::string& address, uint16_t port) {
  throw EHttpServerError(Format("Cannot listen on %s port %d: %s",
                                {address, static_cast<int>(port), detail::ErrorText(WSAGetLastError())}));
}

void MakeNonBlocking(SOCKET socket) {
  u_long on = 1;
  ::ioctlsocket(socket, FIONBIO, &on);
}

// A non-blocking socket listening on `address`. Exclusive, so that a taken
// port fails here rather than being shared (Winsock's SO_REUSEADDR would let
// two servers bind the same port).
OwnedSocket Listen(const std::string& address, uint16_t port) {
  const detail::ListenAddress where = detail::ListenAddressOf(address, port);
  OwnedSocket socket(::socket(where.storage.ss_family, SOCK_STREAM, IPPROTO_TCP));
  if (socket.Get() == INVALID_SOCKET) ThrowListenError(address, port);
  const BOOL on = TRUE;
  ::setsockopt(socket.Get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  if (::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&where.storage), where.length) != 0 ||
      ::listen(socket.Get(), kListenBacklog) != 0) {
    ThrowListenError(address, port);
  }
  MakeNonBlocking(socket.Get());
  return socket;
}

// A UDP socket on loopback that the server's poll watches: a datagram sent to
// it from another thread ends the poll at once (Winsock has no pipe to poll).
struct WakeSocket {
  OwnedSocket socket;
  sockaddr_in address{};
};

WakeSocket MakeWakeSocket() {
  WakeSocket wake{OwnedSocket(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)), {}};
  wake.address.sin_family = AF_INET;
  wake.address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof wake.address;
  if (wake.socket.Get() == INVALID_SOCKET ||
      ::bind(wake.socket.Get(), reinterpret_cast<sockaddr*>(&wake.address), length) != 0 ||
      ::getsockname(wake.socket.Get(), reinterpret_cast<sockaddr*>(&wake.address), &length) != 0) {
    throw EHttpServerError(
        Format("Cannot start the HTTP server: %s", {detail::ErrorText(WSAGetLastError())}));
  }
  MakeNonBlocking(wake.socket.Get());
  return wake;
}

const char* ReasonPhrase(int status) {
  struct Reason {
    int status;
    const char* text;
  };
  static constexpr Reason kReasons[] = {
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {204, "No Content"},
      {301, "Moved Permanently"}, {302, "Found"}, {304, "Not Modified"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {403, "Forbidden"}, {404, "Not Found"},
      {405, "Method Not Allowed"}, {408, "Request Timeout"}, {413, "Content Too Large"},
      {414, "URI Too Long"}, {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"},
  };
  for (const Reason& reason : kReasons) {
    if (reason.status == status) return reason.text;
  }
  return "Unknown";
}

// The whole answer on the wire; every connection ends after one answer.
std::string WireAnswer(const HttpAnswer& answer, bool with_body) {
  std::string wire = Format("HTTP/1.1 %d %s\r\nConnection: close\r\nContent-Length: %d\r\n",
                            {answer.status, ReasonPhrase(answer.status), static_cast<int64_t>(answer.body.size())});
  wire += "Content-Type: " + answer.content_type + "\r\n";
  if (!answer.allow.empty()) wire += "Allow: " + answer.allow + "\r\n";
  wire += "\r\n";
  if (with_body) wire += answer.body;
  return wire;
}

// The path of a request target: the query left out, %XX escapes decoded (an
// escape that is not one stays as it is), cut at a decoded zero byte.
std::string PathOf(std::string_view target) {
  const std::string path = DecodePercent(target.substr(0, target.find('?')));
  return path.substr(0, path.find('\0'));
}

// The request line's method and target, or false when it is not one.
bool SplitRequestLine(std::string_view line, std::string_view& method, std::string_view& target) {
  const size_t first = line.find(' ');
  if (first == std::string_view::npos || first == 0) return false;
  const size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos || second == first + 1) return false;
  if (!line.substr(second + 1).starts_with("HTTP/")) return false;
  method = line.substr(0, first);
  target = line.substr(first + 1, second - first - 1);
  return true;
}

// One client connection: reads the request head, then writes the answer,
// then (its sending side shut) reads and drops what the client still sends
// until it closes, so that unread request bytes never turn the close into a
// reset that could destroy the answer on its way.
struct Connection {
  enum class Phase { kReading, kWriting, kDraining };

  OwnedSocket socket;
  Phase phase = Phase::kReading;
  std::string head;    // kReading: what arrived so far
  std::string answer;  // kWriting: what is left to send
  int64_t deadline_ms = 0;
};

}  // namespace

// The server's thread and what it owns: the listening socket, the wake
// socket and the connections. Only the server's thread touches the sockets;
// the destructor (the owner's thread) sets `stopping_`, wakes and joins it.
class HttpServer::Running {
 public:
  Running(OwnedSocket listener, const Handler& handler, Limits limits)
      : listener_(std::move(listener)), wake_(MakeWakeSocket()), handler_(handler), limits_(limits) {
    thread_ = std::thread([this] { Serve(); });
  }

  ~Running() {
    stopping_ = true;
    const char byte = 0;
    ::sendto(wake_.socket.Get(), &byte, 1, 0, reinterpret_cast<const sockaddr*>(&wake_.address),
             sizeof wake_.address);
    thread_.join();
  }

  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  int64_t IdleMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(limits_.idle_timeout).count();
  }
  int64_t HeadMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(limits_.head_timeout).count();
  }

  // The connection that has waited longest for its request head (the list
  // is in the order of arrival), or the end.
  std::list<Connection>::iterator LongestWaiting() {
    return std::find_if(connections_.begin(), connections_.end(), [](const Connection& connection) {
      return connection.phase == Connection::Phase::kReading;
    });
  }

  // Whether a new client can be taken: a free slot, or one to free.
  bool CanAccept() {
    return connections_.size() < limits_.connections || LongestWaiting() != connections_.end();
  }

  void Serve() {
    std::vector<WSAPOLLFD> polled;
    while (!stopping_) {
      polled.clear();
      polled.push_back({wake_.socket.Get(), POLLRDNORM, 0});
      // While every connection is being answered the listening socket is
      // left alone: further clients wait in its queue until one ends.
      const bool accepting = CanAccept();
      polled.push_back({accepting ? listener_.Get() : INVALID_SOCKET, POLLRDNORM, 0});
      int64_t next_deadline = INT64_MAX;
      for (const Connection& connection : connections_) {
        const short events = connection.phase == Connection::Phase::kWriting ? POLLWRNORM : POLLRDNORM;
        polled.push_back({connection.socket.Get(), events, 0});
        next_deadline = std::min(next_deadline, connection.deadline_ms);
      }
      const int wait_ms = next_deadline == INT64_MAX
                              ? -1
                              : static_cast<int>(std::clamp<int64_t>(next_deadline - NowMs(), 0, INT_MAX));
      // Winsock refuses a poll over an entry without a socket: leave it out.
      if (!accepting) polled.erase(polled.begin() + 1);
      if (::WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), wait_ms) < 0) {
        // Nothing to wait on can make it fail but a broken system: ease off.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      if (stopping_) break;
      // The connections polled are the first ones of the list, in order;
      // those accepted now join at its end.
      auto entry = polled.begin() + 1;
      if (accepting) ++entry;
      auto it = connections_.begin();
      for (; entry != polled.end(); ++entry) {
        const bool keep = (entry->revents == 0 || Progress(*it)) && NowMs() < it->deadline_ms;
        it = keep ? std::next(it) : connections_.erase(it);
      }
      if (accepting && polled[1].revents != 0) Accept();
    }
  }

  // Takes the waiting clients; when every slot is taken, the connection that
  // has waited longest for its head makes room for each.
  void Accept() {
    while (CanAccept()) {
      OwnedSocket accepted(::accept(listener_.Get(), nullptr, nullptr));
      if (accepted.Get() == INVALID_SOCKET) return;
      if (connections_.size() >= limits_.connections) connections_.erase(LongestWaiting());
      MakeNonBlocking(accepted.Get());
      connections_.push_back(
          Connection{std::move(accepted), Connection::Phase::kReading, {}, {}, NowMs() + HeadMs()});
    }
  }

  // Moves one connection on; false when it is done and should be closed.
  bool Progress(Connection& connection) {
    switch (connection.phase) {
      case Connection::Phase::kReading:
        return Read(connection);
      case Connection::Phase::kWriting:
        return Write(connection);
      case Connection::Phase::kDraining:
        return Drain(connection);
    }
    return false;
  }

  bool Read(Connection& connection) {
    const size_t room = limits_.connection_memory - connection.head.size();
    char buffer[kReadPiece];
    const int got = ::recv(connection.socket.Get(), buffer, static_cast<int>(std::min(room, sizeof buffer)), 0);
    if (got == SOCKET_ERROR) return WSAGetLastError() == WSAEWOULDBLOCK;
    if (got == 0) return false;  // closed before the head was whole
    // The deadline stays: the head has its limit from the connection's
    // opening, however the client spreads its bytes.
    connection.head.append(buffer, static_cast<size_t>(got));
    const size_t end = connection.head.find(kHeadEnd);
    if (end != std::string::npos) {
      Answer(connection, std::string_view(connection.head).substr(0, end));
    } else if (connection.head.size() >= limits_.connection_memory) {
      Reply(connection, HttpAnswer{431, "text/plain; charset=utf-8", "request head too large\n", {}}, true);
    }
    return true;
  }

  void Answer(Connection& connection, std::string_view head) {
    std::string_view method, target;
    if (!SplitRequestLine(head.substr(0, head.find("\r\n")), method, target)) {
      Reply(connection, HttpAnswer{400, "text/plain; charset=utf-8", "bad request\n", {}}, true);
      return;
    }
    const std::string path = PathOf(target);
    HttpAnswer answer;
    try {
      answer = handler_(method, path);
    } catch (...) {
      answer = HttpAnswer{500, "text/plain; charset=utf-8", "internal error\n", {}};
    }
    Reply(connection, answer, method != "HEAD");
  }

  void Reply(Connection& connection, const HttpAnswer& answer, bool with_body) {
    connection.head.clear();
    connection.head.shrink_to_fit();
    connection.answer = WireAnswer(answer, with_body);
    connection.phase = Connection::Phase::kWriting;
    connection.deadline_ms = NowMs() + IdleMs();
  }

  bool Write(Connection& connection) {
    const int sent = ::send(connection.socket.Get(), connection.answer.data(),
                            static_cast<int>(std::min<size_t>(connection.answer.size(), INT_MAX)), 0);
    if (sent == SOCKET_ERROR) return WSAGetLastError() == WSAEWOULDBLOCK;
    connection.answer.erase(0, static_cast<size_t>(sent));
    connection.deadline_ms = NowMs() + IdleMs();
    if (!connection.answer.empty()) return true;
    ::shutdown(connection.socket.Get(), SD_SEND);
    connection.phase = Connection::Phase::kDraining;
    return true;
  }

  bool Drain(Connection& connection) {
    char buffer[kReadPiece];
    const int got = ::recv(connection.socket.Get(), buffer, sizeof buffer, 0);
    if (got == SOCKET_ERROR) return WSAGetLastError() == WSAEWOULDBLOCK;
    return got > 0;  // the deadline is not moved: a client may not keep it open by talking
  }

  OwnedSocket listener_;
  WakeSocket wake_;
  const Handler& handler_;
  const Limits limits_;
  std::list<Connection> connections_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;  // last: started once everything above exists
};

HttpServer::HttpServer(const std::string& address, uint16_t port, Handler handler)
    : HttpServer(address, port, std::move(handler), Limits{}) {}

HttpServer::HttpServer(const std::string& address, uint16_t port, Handler handler, Limits limits)
    : handler_(std::move(handler)) {
  detail::StartSockets();
  OwnedSocket listener = Listen(address, port);
  port_ = detail::BoundPort(listener.Get());
  running_ = std::make_unique<Running>(std::move(listener), handler_, limits);
}

HttpServer::~HttpServer() = default;

}  // namespace halvern::platform
