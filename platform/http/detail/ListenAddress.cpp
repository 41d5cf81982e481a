#include "platform/http/detail/ListenAddress.h"

#ifndef _WIN32
#include <arpa/inet.h>
#endif

#include "base/Format.h"
#include "platform/http/HttpServer.h"

namespace halvern::platform::detail {

ListenAddress ListenAddressOf(const std::string& address, uint16_t port) {
  ListenAddress result;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&result.storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&result.storage);
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    result.length = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    result.length = sizeof(sockaddr_in6);
  } else {
    throw EHttpServerError(Format("Not a numeric IP address: '%s'", {address}));
  }
  return result;
}

uint16_t BoundPort(NativeSocket socket) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length);
  if (bound.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

}  // namespace halvern::platform::detail
