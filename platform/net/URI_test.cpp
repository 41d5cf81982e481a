#include "platform/net/URI.h"

#include <gtest/gtest.h>

namespace halvern::platform {
namespace {

struct SplitCase {
  const char* url;
  URI parts;
};

class UriSplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(UriSplitTest, DividesTheUrlIntoItsParts) {
  const URI got = URI::Split(GetParam().url);
  const URI& want = GetParam().parts;
  EXPECT_EQ(got.protocol, want.protocol);
  EXPECT_EQ(got.host, want.host);
  EXPECT_EQ(got.port, want.port);
  EXPECT_EQ(got.path, want.path);
  EXPECT_EQ(got.document, want.document);
  EXPECT_EQ(got.query, want.query);
}

// Fields: protocol, host, port, path, document, query.
INSTANTIATE_TEST_SUITE_P(
    Urls, UriSplitTest,
    ::testing::Values(
        SplitCase{"ws://server:7001?devices=a,b", {"ws", "server", "7001", "/", "", "devices=a,b"}},
        SplitCase{"wss://server/ws", {"wss", "server", "", "/", "ws", ""}},
        SplitCase{"ws://server/a/b/c?x=1#top", {"ws", "server", "", "/a/b/", "c", "x=1"}},
        SplitCase{"ws://server/a/b/?x=1", {"ws", "server", "", "/a/b/", "", "x=1"}},
        SplitCase{"ws://server", {"ws", "server", "", "/", "", ""}},
        SplitCase{"WSS://Server:443/", {"WSS", "Server", "443", "/", "", ""}},
        SplitCase{"ws://user:secret@server:81/p", {"ws", "server", "81", "/", "p", ""}},
        SplitCase{"ws://user@server/p", {"ws", "server", "", "/", "p", ""}},
        SplitCase{"ws://server\\a\\b?q=\\x", {"ws", "server", "", "/a/", "b", "q=\\x"}},
        SplitCase{"ws://server/a#frag?notquery", {"ws", "server", "", "/", "a", ""}},
        SplitCase{"ws://server/a?q=1?2", {"ws", "server", "", "/", "a", "q=1?2"}},
        SplitCase{"ws://[::1]:8080/x", {"ws", "[::1]", "8080", "/", "x", ""}},
        SplitCase{"ws://[::1]/x", {"ws", "[::1]", "", "/", "x", ""}},
        SplitCase{"ws://server:/x", {"ws", "server", "", "/", "x", ""}},
        SplitCase{"ws://server:7a/", {"ws", "server", "7a", "/", "", ""}},
        SplitCase{"server/x", {"", "server", "", "/", "x", ""}},
        SplitCase{"", {"", "", "", "/", "", ""}}));

TEST(PercentTest, OnlyUnreservedCharactersStayAsTheyAreAndDecodingUndoesIt) {
  struct Case {
    std::string bytes;
    const char* encoded;
  } cases[] = {
      {"cam-1_A.z~9", "cam-1_A.z~9"},
      {"front door", "front%20door"},
      {"a&b,c=d?e#f/g%h", "a%26b%2Cc%3Dd%3Fe%23f%2Fg%25h"},
      {"c\xC3\xA2m", "c%C3%A2m"},
      {std::string("\r\n\0", 3), "%0D%0A%00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeUriComponent(c.bytes), c.encoded);
    EXPECT_EQ(DecodePercent(c.encoded), c.bytes);
  }
  EXPECT_EQ(DecodePercent("100%"), "100%");
  EXPECT_EQ(DecodePercent("%4"), "%4");
  EXPECT_EQ(DecodePercent("%zz%41"), "%zzA");
}

}  // namespace
}  // namespace halvern::platform
