#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstdint>
#include <string>

namespace halvern::platform::detail {

// The socket address the status server listens on.
struct ListenAddress {
  sockaddr_storage storage{};
  int length = 0;
};

// The address for a numeric IPv4 or IPv6 address (without brackets) and a
// port. Raises EHttpServerError for any other text.
ListenAddress ListenAddressOf(const std::string& address, uint16_t port);

}  // namespace halvern::platform::detail
