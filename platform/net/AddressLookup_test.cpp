#include "platform/net/AddressLookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/net/IOHandler.h"

namespace halvern::platform {
namespace {

// Addresses come back as the numeric text the transport would connect to,
// an IPv6 address without the brackets a URL writes.
TEST(AddressLookupTest, AnAddressComesBackAsItsNumericText) {
  const struct {
    std::string host;
    std::string address;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"[::1]", "::1"},
      {"::1", "::1"},
      {"[0:0:0:0:0:0:0:1]", "::1"},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.host);
    EXPECT_EQ(LookUpAddresses(one.host, 7001, 5000), std::vector<std::string>{one.address});
  }
}

// A name that no resolver knows (RFC 6761 reserves .invalid) raises with the
// host in the message.
TEST(AddressLookupTest, ANameWithoutAddressesRaisesNamingTheHost) {
  try {
    LookUpAddresses("no-such-host.invalid", 7001, 5000);
    FAIL() << "an address was found";
  } catch (const ETransportError& error) {
    EXPECT_NE(error.Message().find("Name lookup of no-such-host.invalid failed: "),
              std::string::npos)
        << error.Message();
  }
}

}  // namespace
}  // namespace halvern::platform
