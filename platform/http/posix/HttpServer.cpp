#include "platform/http/HttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <utility>

#include "base/Clock.h"
#include "base/Format.h"
#include "platform/http/detail/ListenAddress.h"
#include "platform/net/detail/SocketWait.h"

namespace halvern::platform {

namespace {

// Room for a burst of clients while the server makes room for them.
constexpr int kListenBacklog = 256;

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

// The daemon's open connections, in the order they opened, and the policy
// that keeps silent ones from holding the server: the library only closes a
// connection after a stretch without any byte, and at its own connection
// limit it stops accepting. The daemon is therefore given one connection more
// than `Limits::connections`, and each arrival first closes the connections
// past their head limit, then, when the slots are all taken, the one that has
// waited longest for its head. Closing is a shutdown of the socket, which the
// library sees as the client's end and cleans up itself.
//
// Only the daemon's thread calls it (all library callbacks run there).
class Slots {
 public:
  Slots(const HttpServer::Handler& handler, HttpServer::Limits limits)
      : handler_(handler), limits_(limits) {}

  // The library's callbacks; `cls` is the Slots.
  static void OnConnection(void* cls, MHD_Connection* connection, void** context,
                           MHD_ConnectionNotificationCode code);
  static MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url,
                              const char* method, const char*, const char*, size_t*, void**);
  static void OnRequestDone(void* cls, MHD_Connection* connection, void**,
                            MHD_RequestTerminationCode);

 private:
  struct Tracked {
    MHD_Connection* connection;
    int fd;
    int64_t waiting_since_ms;  // opened, or its last answer done
    bool answering = false;    // its head is complete, its answer not yet sent
  };

  void Opened(MHD_Connection* connection, void** context);
  void MakeRoom(const Tracked* newcomer);
  static Tracked* TrackedOf(MHD_Connection* connection);
  static void Close(Tracked& tracked) {
    ::shutdown(tracked.fd, SHUT_RDWR);
    tracked.fd = -1;
  }

  const HttpServer::Handler& handler_;
  const HttpServer::Limits limits_;
  std::list<Tracked> open_;
};

void Slots::OnConnection(void* cls, MHD_Connection* connection, void** context,
                         MHD_ConnectionNotificationCode code) {
  auto& slots = *static_cast<Slots*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    slots.Opened(connection, context);
  } else {
    slots.open_.remove_if([&](const Tracked& tracked) { return &tracked == *context; });
  }
}

void Slots::Opened(MHD_Connection* connection, void** context) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  open_.push_back(Tracked{connection, info != nullptr ? info->connect_fd : -1, NowMs()});
  *context = &open_.back();
  MakeRoom(&open_.back());
}

void Slots::MakeRoom(const Tracked* newcomer) {
  const int64_t head_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(limits_.head_timeout).count();
  const int64_t now = NowMs();
  size_t open = 0;
  Tracked* oldest_waiting = nullptr;
  for (Tracked& tracked : open_) {
    // Closed here: it leaves the list when the library reports its end.
    if (tracked.fd < 0) continue;
    ++open;
    if (&tracked == newcomer || tracked.answering) continue;
    if (now - tracked.waiting_since_ms >= head_ms) {
      Close(tracked);
      --open;
    } else if (oldest_waiting == nullptr) {
      oldest_waiting = &tracked;
    }
  }
  if (open > limits_.connections && oldest_waiting != nullptr) Close(*oldest_waiting);
}

Slots::Tracked* Slots::TrackedOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info != nullptr ? static_cast<Tracked*>(info->socket_context) : nullptr;
}

// Answers at the first call, before any body. The rest of the exchange has
// the idle limit: the client has shown it is no silent one.
MHD_Result Slots::OnRequest(void* cls, MHD_Connection* connection, const char* url,
                            const char* method, const char*, const char*, size_t*, void**) {
  const auto& slots = *static_cast<const Slots*>(cls);
  if (Tracked* tracked = TrackedOf(connection)) tracked->answering = true;
  MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT,
                            static_cast<unsigned>(slots.limits_.idle_timeout.count()));
  try {
    return Queue(connection, slots.handler_(method, url));
  } catch (...) {
    return Queue(connection, HttpAnswer{500, "text/plain; charset=utf-8", "internal error\n", {}});
  }
}

// A kept-alive connection waits for its next head from here. (Its timeout
// stays the idle limit: the library is not told of changes here, where the
// connection may be ending; MakeRoom applies the head limit.)
void Slots::OnRequestDone(void*, MHD_Connection* connection, void**, MHD_RequestTerminationCode) {
  if (Tracked* tracked = TrackedOf(connection)) {
    tracked->answering = false;
    tracked->waiting_since_ms = NowMs();
  }
}

}  // namespace

// The daemon, stopped (its thread joined, its sockets closed) on destruction,
// and the slots its callbacks keep, which outlive it.
class HttpServer::Running {
 public:
  Running(std::unique_ptr<Slots> slots, MHD_Daemon* daemon)
      : slots_(std::move(slots)), daemon_(daemon) {}
  ~Running() { MHD_stop_daemon(daemon_); }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  std::unique_ptr<Slots> slots_;
  MHD_Daemon* daemon_;
};

HttpServer::HttpServer(const std::string& address, uint16_t port, Handler handler)
    : HttpServer(address, port, std::move(handler), Limits{}) {}

HttpServer::HttpServer(const std::string& address, uint16_t port, Handler handler, Limits limits)
    : handler_(std::move(handler)) {
  OwnedSocket socket = Listen(address, port);
  port_ = detail::BoundPort(socket.Get());
  auto slots = std::make_unique<Slots>(handler_, limits);
  const unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD;
  // One connection beyond the slots: the newcomer for whom Slots makes room.
  MHD_Daemon* daemon = MHD_start_daemon(
      flags, 0, nullptr, nullptr, &Slots::OnRequest, slots.get(),
      MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(socket.Get()),
      MHD_OPTION_CONNECTION_LIMIT, limits.connections + 1,
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(limits.head_timeout.count()),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits.connection_memory,
      MHD_OPTION_NOTIFY_CONNECTION, &Slots::OnConnection, slots.get(),
      MHD_OPTION_NOTIFY_COMPLETED, &Slots::OnRequestDone, slots.get(),
      MHD_OPTION_END);
  if (daemon == nullptr) {
    throw EHttpServerError(Format("Cannot start the HTTP server on %s port %d",
                                  {address, static_cast<int>(port_)}));
  }
  socket.Release();  // the daemon closes it when it stops
  running_ = std::make_unique<Running>(std::move(slots), daemon);
}

HttpServer::~HttpServer() = default;

}  // namespace halvern::platform
