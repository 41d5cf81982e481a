#include "platform/http/HttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/Format.h"
#include "platform/http/detail/ListenAddress.h"
#include "platform/net/detail/SocketWait.h"

namespace halvern::platform {

namespace {

constexpr int kListenBacklog = 16;

// Closes a socket unless it was handed on.
class OwnedSocket {
 public:
  explicit OwnedSocket(int fd) : fd_(fd) {}
  ~OwnedSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  OwnedSocket(OwnedSocket&& other) noexcept : fd_(other.Release()) {}
  OwnedSocket& operator=(OwnedSocket&&) = delete;
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

[[noreturn]] void ThrowListenError(const std::string& address, uint16_t port, int error) {
  throw EHttpServerError(Format("Cannot listen on %s port %d: %s",
                                {address, static_cast<int>(port), detail::ErrorText(error)}));
}

// A socket listening on `address`, bound here rather than by the library so
// that a taken port fails with the system's own message.
OwnedSocket Listen(const std::string& address, uint16_t port) {
  const detail::ListenAddress where = detail::ListenAddressOf(address, port);
  OwnedSocket socket(::socket(where.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.Get() < 0) ThrowListenError(address, port, errno);
  const int on = 1;
  ::setsockopt(socket.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&where.storage), where.length) != 0 ||
      ::listen(socket.Get(), kListenBacklog) != 0) {
    ThrowListenError(address, port, errno);
  }
  return socket;
}

uint16_t BoundPort(int fd) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  if (bound.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

MHD_Result Queue(MHD_Connection* connection, const HttpAnswer& answer) {
  MHD_Response* response = MHD_create_response_from_buffer(
      answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.content_type.c_str());
  if (!answer.allow.empty()) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, answer.allow.c_str());
  const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
  MHD_destroy_response(response);
  return queued;
}

// The library's request callback: answers at the first call, before any body.
MHD_Result Answer(void* context, MHD_Connection* connection, const char* url, const char* method,
                  const char*, const char*, size_t*, void**) {
  const auto& handler = *static_cast<const HttpServer::Handler*>(context);
  try {
    return Queue(connection, handler(method, url));
  } catch (...) {
    return Queue(connection, HttpAnswer{500, "text/plain; charset=utf-8", "internal error\n", {}});
  }
}

}  // namespace

// The daemon, stopped (its thread joined, its sockets closed) on destruction.
class HttpServer::Running {
 public:
  explicit Running(MHD_Daemon* daemon) : daemon_(daemon) {}
  ~Running() { MHD_stop_daemon(daemon_); }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  MHD_Daemon* daemon_;
};

HttpServer::HttpServer(const std::string& address, uint16_t port, Handler handler)
    : HttpServer(address, port, std::move(handler), Limits{}) {}

HttpServer::HttpServer(const std::string& address, uint16_t port, Handler handler, Limits limits)
    : handler_(std::move(handler)) {
  OwnedSocket socket = Listen(address, port);
  port_ = BoundPort(socket.Get());
  const unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD;
  MHD_Daemon* daemon = MHD_start_daemon(
      flags, 0, nullptr, nullptr, &Answer, &handler_,
      MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(socket.Get()),
      MHD_OPTION_CONNECTION_LIMIT, limits.connections,
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(limits.idle_timeout.count()),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits.connection_memory,
      MHD_OPTION_END);
  if (daemon == nullptr) {
    throw EHttpServerError(Format("Cannot start the HTTP server on %s port %d",
                                  {address, static_cast<int>(port_)}));
  }
  socket.Release();  // the daemon closes it when it stops
  running_ = std::make_unique<Running>(daemon);
}

HttpServer::~HttpServer() = default;

}  // namespace halvern::platform
