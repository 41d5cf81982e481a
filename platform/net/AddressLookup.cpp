#include "platform/net/AddressLookup.h"

#include "base/Clock.h"
#include "platform/net/IOHandler.h"
#include "platform/net/IpAddress.h"
#include "platform/net/detail/NameLookup.h"

namespace halvern::platform {

namespace {

// The numeric text of one address the lookup found.
std::string NumericText(const addrinfo& address) {
  char text[NI_MAXHOST] = {};
  if (getnameinfo(address.ai_addr, static_cast<socklen_t>(address.ai_addrlen), text, sizeof text,
                  nullptr, 0, NI_NUMERICHOST) != 0) {
    return "?";
  }
  return text;
}

}  // namespace

std::vector<std::string> LookUpAddresses(const std::string& host, uint16_t port, int timeout_ms) {
  detail::LookupResult found =
      detail::LookUp(Unbracketed(host), port, NowMs() + timeout_ms, StopToken());
  if (!found.addresses) {
    throw ETransportError("Name lookup of " + host + " failed: " + found.failure);
  }
  std::vector<std::string> addresses;
  for (const addrinfo* address = found.addresses.get(); address != nullptr;
       address = address->ai_next) {
    addresses.push_back(NumericText(*address));
  }
  return addresses;
}

}  // namespace halvern::platform
