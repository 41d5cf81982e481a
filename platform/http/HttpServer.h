#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/Exception.h"

namespace halvern::platform {

// The server could not start: an address that is not a numeric IP address,
// a port that is taken, a socket the system refused. Carries the system's
// message.
class EHttpServerError : public Exception {
 public:
  using Exception::Exception;
};

// What the server sends back for one request.
struct HttpAnswer {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
  std::string allow;  // the Allow header (for a 405), when not empty
};

// A small HTTP/1.1 server for a local status page (libmicrohttpd on Linux,
// Winsock on Windows: posix/HttpServer.cpp, win/HttpServer.cpp). It
// answers every request with whatever its handler returns for the method and
// the path (query string left out); request bodies are never read.
//
// Bounds: a connection has `Limits::head_timeout` to send a complete request
// head, counted from its opening (or, kept alive, from its previous answer);
// one that has not is closed. At most `Limits::connections` connections are
// open at once; a client that arrives while all are taken makes room: the
// connection that has waited longest for its head is closed at once. Silent
// clients therefore never lock out new ones (a watchdog asking for its page is
// answered while hundreds of idle connections are held); only while every
// connection is being answered do new clients wait in the listen queue. An
// answer that the client does not take for `Limits::idle_timeout` ends its
// connection, and each connection has a fixed memory budget for its request
// head, so a client can hold neither memory nor the server's thread.
//
// With libmicrohttpd the head limit is measured from the client's last byte;
// a client that keeps trickling bytes of a head is closed past the limit as
// soon as another client arrives, and in any case when its slot is needed.
//
// Threads: the server runs on one thread of its own, started by the
// constructor and joined by the destructor; the handler runs on that thread
// only, one request at a time. Construct and destroy on the same thread.
class HttpServer {
 public:
  struct Limits {
    unsigned connections = 64;
    std::chrono::seconds head_timeout{2};
    std::chrono::seconds idle_timeout{5};
    size_t connection_memory = 32 * 1024;
  };

  using Handler = std::function<HttpAnswer(std::string_view method, std::string_view path)>;

  // Listens on `address` (numeric IPv4 or IPv6, without brackets) and `port`
  // (0 picks a free one) and starts serving. Raises EHttpServerError when
  // that fails.
  HttpServer(const std::string& address, uint16_t port, Handler handler);
  HttpServer(const std::string& address, uint16_t port, Handler handler, Limits limits);
  // Stops serving, closes every connection and joins the server's thread.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The port it listens on.
  uint16_t Port() const { return port_; }

 private:
  // The serving machinery of the system's implementation; destroying it
  // stops serving and joins the server's thread.
  class Running;

  Handler handler_;
  uint16_t port_ = 0;
  std::unique_ptr<Running> running_;
};

}  // namespace halvern::platform
