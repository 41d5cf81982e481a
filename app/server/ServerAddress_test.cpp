#include "app/server/ServerAddress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvern::app {
namespace {

const std::vector<std::string> kCamAndLock = {"cam1", "lock2"};

TEST(ServerAddressTest, EachFormGivesItsConnectionUrl) {
  struct Case {
    const char* address;
    const char* url;
    bool secure;
    const char* host;
  } cases[] = {
      // Plain hosts: as always, port 7001 and nothing escaped that needs none.
      {"10.0.0.5", "ws://10.0.0.5:7001?devices=cam1,lock2", false, "10.0.0.5"},
      {"bridge.example.com", "ws://bridge.example.com:7001?devices=cam1,lock2", false,
       "bridge.example.com"},
      {"bridge.example.com.", "ws://bridge.example.com.:7001?devices=cam1,lock2", false,
       "bridge.example.com."},
      {"my_host-2", "ws://my_host-2:7001?devices=cam1,lock2", false, "my_host-2"},
      {"[::1]", "ws://[::1]:7001?devices=cam1,lock2", false, "[::1]"},
      {"[fe80::1:2]", "ws://[fe80::1:2]:7001?devices=cam1,lock2", false, "[fe80::1:2]"},
      // URLs: the device list joins the query.
      {"ws://h", "ws://h?devices=cam1,lock2", false, "h"},
      {"wss://h", "wss://h?devices=cam1,lock2", true, "h"},
      {"WSS://h:8443/", "WSS://h:8443/?devices=cam1,lock2", true, "h"},
      {"wss://h/bridge/v1", "wss://h/bridge/v1?devices=cam1,lock2", true, "h"},
      {"wss://h/b?site=7", "wss://h/b?site=7&devices=cam1,lock2", true, "h"},
      {"wss://h/b?site=7&", "wss://h/b?site=7&devices=cam1,lock2", true, "h"},
      {"wss://h/b?", "wss://h/b?devices=cam1,lock2", true, "h"},
      {"ws://[::1]:9000/a%20b?x=%2F&y=/?z", "ws://[::1]:9000/a%20b?x=%2F&y=/?z&devices=cam1,lock2",
       false, "[::1]"},
      {"ws://127.0.0.1:65535/", "ws://127.0.0.1:65535/?devices=cam1,lock2", false, "127.0.0.1"},
      {"ws://h/?mydevices=x", "ws://h/?mydevices=x&devices=cam1,lock2", false, "h"},
  };
  for (const Case& c : cases) {
    const ServerAddress server = ServerAddress::Parse(c.address);
    EXPECT_EQ(server.ConnectionUrl(kCamAndLock), c.url) << c.address;
    EXPECT_EQ(server.Secure(), c.secure) << c.address;
    EXPECT_EQ(server.Host(), c.host) << c.address;
  }
}

TEST(ServerAddressTest, APlainHostTakesThePortItIsGiven) {
  EXPECT_EQ(ServerAddress::Parse("h").ConnectionUrl({"a"}, 43593), "ws://h:43593?devices=a");
  EXPECT_EQ(ServerAddress::Parse("ws://h:81").ConnectionUrl({"a"}, 43593), "ws://h:81?devices=a");
}

TEST(ServerAddressTest, AnythingElseIsRefusedWithTheReason) {
  const std::string plain_with_more =
      "a plain address is a host alone; write a ws:// or wss:// URL for a port, path or query";
  const std::string not_a_host =
      "it is no host name, IPv4 address, bracketed IPv6 address, or ws:// or wss:// URL";
  const std::string bad_character =
      "the URL's path or query holds a character that must be percent-encoded";
  const std::string bad_port = "the port must be a number from 1 to 65535";
  const std::string bad_url_host =
      "the URL's host is no host name, IPv4 address or bracketed IPv6 address";
  struct Case {
    std::string address;
    std::string reason;
  } cases[] = {
      {"127.0.0.1/evil/path", plain_with_more},
      {"127.0.0.1:43593/", plain_with_more},
      {"127.0.0.1:43593", plain_with_more},
      {"host?x=1&devices=other", plain_with_more},
      {"[::1]:7001", plain_with_more},
      {"host#x", "a fragment (#) would cut the device list off"},
      {"wss://h/#x", "a fragment (#) would cut the device list off"},
      {"::1", "write an IPv6 address in brackets, as [::1]"},
      {"", "no server address is set"},
      {"front door", not_a_host},
      {"host\r\nX: 1", not_a_host},
      {std::string("host\0x", 6), not_a_host},
      {"c\xE2m", not_a_host},
      {"-host", not_a_host},
      {"a..b", not_a_host},
      {".", not_a_host},
      {"user@host", "a user name or password does not belong in the address; set token= for the server"},
      {"wss://u:p@h/", "a user name or password does not belong in the address; set token= for the server"},
      {"999.1.1.1", "it is not a valid IPv4 address"},
      {"1.2.3", "it is not a valid IPv4 address"},
      {"[::g]", "the part in brackets is not an IPv6 address"},
      {std::string("[::\0:1]", 7), "the part in brackets is not an IPv6 address"},
      {std::string("ws://[::\0]/", 11), "the part in brackets is not an IPv6 address"},
      {"http://h", "only ws:// and wss:// URLs are accepted"},
      {"ftp://h", "only ws:// and wss:// URLs are accepted"},
      {"ws://", bad_url_host},
      {"ws://:80/", bad_url_host},
      {"ws://h h/", bad_url_host},
      {"ws://h\\evil", bad_url_host},
      {"ws://h:/", bad_port},
      {"ws://h:0/", bad_port},
      {"ws://h:65536/", bad_port},
      {"ws://h:80x/", bad_port},
      {"ws://h/a b", bad_character},
      {"ws://h/a\\b", bad_character},
      {"ws://h/?q=a b", bad_character},
      {"ws://h/?q=%zz", bad_character},
      {"ws://h/?q=%4", bad_character},
      {"ws://h/?q=\xE2", bad_character},
      {"ws://h/?q=1\r\nHost: x", bad_character},
      {"ws://h/?devices=other", "the URL's query has a devices parameter of its own; the bridge adds it"},
      {"ws://h/?a=1&devices", "the URL's query has a devices parameter of its own; the bridge adds it"},
  };
  for (const Case& c : cases) {
    try {
      ServerAddress::Parse(c.address);
      ADD_FAILURE() << "accepted " << c.address;
    } catch (const EServerAddress& error) {
      EXPECT_NE(error.Message().find(c.reason), std::string::npos)
          << c.address << ": " << error.Message();
      EXPECT_EQ(error.Message().rfind("Server address \"", 0), 0u) << error.Message();
    }
  }
}

TEST(ServerAddressTest, TheMessageShowsTheAddressWithControlBytesEscaped) {
  try {
    ServerAddress::Parse("host\r\nX: 1");
    ADD_FAILURE() << "accepted";
  } catch (const EServerAddress& error) {
    EXPECT_EQ(error.Message(),
              "Server address \"host\\x0D\\x0AX: 1\" refused: it is no host name, IPv4 address, "
              "bracketed IPv6 address, or ws:// or wss:// URL");
  }
}

TEST(DeviceListTest, NamesArePercentEncodedInUtf8AndJoinedByLiteralCommas) {
  struct Case {
    std::vector<std::string> names;
    const char* list;
  } cases[] = {
      {{"cam1", "lock-2", "A_b.c", "x~y"}, "cam1,lock-2,A_b.c,x~y"},
      {{"front door"}, "front%20door"},
      {{"a&b", "c,d", "e=f"}, "a%26b,c%2Cd,e%3Df"},
      {{"c\xE2m"}, "c%C3%A2m"},  // Windows-1252 "câm"
      {{"\x80"}, "%E2%82%AC"},    // the euro sign
      {{"a\rb", std::string("z\0", 2)}, "a%0Db,z%00"},
      {{"%41", "?#/"}, "%2541,%3F%23%2F"},
      {{"one"}, "one"},
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DeviceList(c.names), c.list) << c.list;
}

}  // namespace
}  // namespace halvern::app
