/*
 * Checks ParseListenAddress with a table of texts it must split and a list of texts it must
 * refuse.
 */
#include "app/watch/WatchSettings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace halvern::app::watch {
namespace {

TEST(ListenAddressTest, TakesAnExplicitHostAndAPort) {
  struct Case {
    std::string text, host;
    uint16_t port;
  } cases[] = {
      {"127.0.0.1:9107", "127.0.0.1", 9107},
      {"localhost:9107", "127.0.0.1", 9107},
      {"0.0.0.0:80", "0.0.0.0", 80},
      {"[::1]:9107", "::1", 9107},
      {"10.0.0.5:0", "10.0.0.5", 0},
  };
  for (const Case& c : cases) {
    const ListenAddress address = ParseListenAddress(c.text);
    EXPECT_EQ(address.host, c.host) << c.text;
    EXPECT_EQ(address.port, c.port) << c.text;
  }
}

TEST(ListenAddressTest, RefusesWhatIsNotHostAndPort) {
  // Two of these fail less obviously: "::1:9107" splits into "::1" and "9107" but lacks brackets,
  // and "[::1]" splits at its last inner colon, leaving "[:" as a host without a closing bracket.
  for (const std::string text : {"", "9107", ":9107", "127.0.0.1", "127.0.0.1:", "127.0.0.1:65536",
                                 "127.0.0.1:-1", "127.0.0.1:91x", "::1:9107", "[::1]", "[]:1",
                                 "[::1:9107"}) {
    try {
      ParseListenAddress(text);
      // Records the failure without leaving the test, so the remaining texts are still tried.
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const EWatchSettingsError& error) {
      EXPECT_THAT(error.Message(), ::testing::HasSubstr("is not HOST:PORT (for example 127.0.0.1:9107)"));
    }
  }
}

}  // namespace
}  // namespace halvern::app::watch
