#pragma once

#include <string>

namespace halvern::platform {

// Whether `text` is an address in the system's own text form (inet_pton):
// IPv4 as four decimal parts (192.168.1.2), IPv6 without brackets (fe80::1).
// A zero byte anywhere makes it no address. Pure functions; any thread.
bool IsIpv4Address(const std::string& text);
bool IsIpv6Address(const std::string& text);

}  // namespace halvern::platform
