// Reads arbitrary text as the "address" setting. Every input is either
// refused with EServerAddress or gives a connection URL that goes to the
// host the address names, with a query that ends in the device list, and
// holds nothing that could end or split the handshake's request line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/server/ServerAddress.h"
#include "platform/net/URI.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using halvern::app::ServerAddress;
  const std::string_view address(reinterpret_cast<const char*>(data), size);
  try {
    const ServerAddress server = ServerAddress::Parse(address);
    const std::string url = server.ConnectionUrl({"a b", "c"});
    const halvern::platform::URI uri = halvern::platform::URI::Split(url);
    if (uri.host != server.Host()) std::abort();
    if (!uri.query.ends_with("devices=a%20b,c")) std::abort();
    for (const char c : url) {
      if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F || c == '#' || c == '\\') std::abort();
    }
  } catch (const halvern::app::EServerAddress&) {
  }
  return 0;
}
