#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvern::platform {

// The addresses a TCP connection to `host` (a name, an IPv4 address, or an
// IPv6 address with or without its brackets) and `port` would try, in the
// order the transport tries them, as numeric text ("192.0.2.7", "2001:db8::1").
// It is the transport's own lookup (detail/NameLookup.h), for a program that
// shows what a name resolves to before it connects.
//
// Waits at most `timeout_ms`; raises ETransportError naming the host and the
// reason when the name has no address or no answer came in time. Any thread.
std::vector<std::string> LookUpAddresses(const std::string& host, uint16_t port, int timeout_ms);

}  // namespace halvern::platform
