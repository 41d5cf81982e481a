#pragma once

#include <string>
#include <string_view>

namespace halvern::platform {

// Whether `text` is an address in the system's own text form (inet_pton):
// IPv4 as four decimal parts (192.168.1.2), IPv6 without brackets (fe80::1).
// A zero byte anywhere makes it no address. Pure functions; any thread.
bool IsIpv4Address(const std::string& text);
bool IsIpv6Address(const std::string& text);

// A host as a URL writes it, without the brackets around an IPv6 address:
// "[fe80::1]" gives "fe80::1"; anything else comes back as it is.
std::string Unbracketed(std::string_view host);

}  // namespace halvern::platform
