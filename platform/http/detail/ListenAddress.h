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

#include "platform/net/NativeSocket.h"

namespace halvern::platform::detail {

// The socket address the status server listens on.
struct ListenAddress {
  sockaddr_storage storage{};
  int length = 0;
};

// The address for a numeric IPv4 or IPv6 address (without brackets) and a
// port. Raises EHttpServerError for any other text.
ListenAddress ListenAddressOf(const std::string& address, uint16_t port);

// The port the listening `socket` was bound to (the one the system chose for
// port 0).
uint16_t BoundPort(NativeSocket socket);

}  // namespace halvern::platform::detail
