#include "platform/net/IpAddress.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include "platform/net/detail/Socket.h"

namespace halvern::platform {

namespace {

bool IsAddress(int family, const std::string& text) {
  detail::StartSockets();  // Winsock wants it before inet_pton
  unsigned char bytes[16];
  // inet_pton would stop at a zero byte and judge only the text before it.
  return text.find('\0') == std::string::npos && inet_pton(family, text.c_str(), bytes) == 1;
}

}  // namespace

bool IsIpv4Address(const std::string& text) {
  return IsAddress(AF_INET, text);
}

bool IsIpv6Address(const std::string& text) {
  return IsAddress(AF_INET6, text);
}

std::string Unbracketed(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return std::string(host);
}

}  // namespace halvern::platform
