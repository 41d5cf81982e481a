#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/net/detail/Socket.h"
#include "platform/thread/StopSignal.h"

namespace halvern::platform::detail {

struct AddressListFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
// The addresses getaddrinfo found, freed with the list.
using AddressList = std::unique_ptr<addrinfo, AddressListFree>;

// What a lookup gave: the addresses, or why there are none.
struct LookupResult {
  AddressList addresses;
  std::string failure;  // empty when `addresses` holds the answer
};

// The TCP addresses of `host` (a name, or an IPv4 or IPv6 address without
// brackets) and `port`.
//
// An address is converted at once. A name goes to the system's resolver on a
// helper thread, since getaddrinfo itself has no time limit and cannot be
// interrupted: this call waits for it until `deadline_ms` (a point on
// NowMs's clock) or until `stop` is requested, whichever comes first. A lookup
// that is given up runs on to its end on its own, then frees what it found;
// it holds nothing of the caller's.
LookupResult LookUp(const std::string& host, uint16_t port, int64_t deadline_ms, StopToken stop);

}  // namespace halvern::platform::detail
