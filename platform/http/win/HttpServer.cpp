#include "platform/http/HttpServer.h"

#include <utility>

namespace halvern::platform {

// Nothing runs: the server cannot start on this system yet.
class HttpServer::Running {};

HttpServer::HttpServer(const std::string& address, uint16_t port, Handler handler)
    : HttpServer(address, port, std::move(handler), Limits{}) {}

HttpServer::HttpServer(const std::string&, uint16_t, Handler handler, Limits)
    : handler_(std::move(handler)) {
  throw EHttpServerError("The status page is not available on this system");
}

HttpServer::~HttpServer() = default;

}  // namespace halvern::platform
