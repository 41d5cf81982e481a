#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/HttpClient.h"
#include "platform/http/testing/ConnectionPeer.h"
#include "platform/net/testing/Wine.h"

namespace halvern::platform {
namespace {

using testing::ConnectionPeer;
using ::testing::HasSubstr;

constexpr char kLocal[] = "http://127.0.0.1";

size_t CountOf(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

void KeepConnections(HttpClient& client, int seconds) {
  client.SetConnectionPolicy({.pins = {}, .ca_file = {}, .keep_alive_seconds = seconds});
}

class KeptConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(device_.Port(), 0) << "the test device did not start"; }

  std::string Get(HttpClient& client, const std::string& path) {
    std::string response;
    client.Get(device_.Url(kLocal, path), response);
    return response;
  }
  // What the device printed up to the request for `path`.
  std::vector<std::string> LinesUntilRequest(const std::string& method, const std::string& path) {
    return device_.LinesUntil("REQUEST " + method + " " + path)
        .value_or(std::vector<std::string>{});
  }

  ConnectionPeer device_;
};

TEST_F(KeptConnectionTest, TenGetsUseOneConnection) {
  HttpClient client;
  KeepConnections(client, 5);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(Get(client, "/" + std::to_string(i)), "ok /" + std::to_string(i));
    EXPECT_EQ(client.NewConnections(), i == 0 ? 1 : 0);
    EXPECT_EQ(client.ReusedConnection(), i != 0);
  }
  EXPECT_EQ(CountOf(LinesUntilRequest("GET", "/9"), "ACCEPT"), 1u);
}

// After a first GET, whether a second one opens a connection of its own.
struct SecondGetCase {
  const char* name;
  int keep_alive_seconds;
  const char* first;
  size_t accepts;
};

void PrintTo(const SecondGetCase& c, std::ostream* os) {
  *os << c.name;
}

class SecondGetTest : public KeptConnectionTest,
                      public ::testing::WithParamInterface<SecondGetCase> {};

TEST_P(SecondGetTest, ReusesOnlyAConnectionTheDeviceKeeps) {
  HttpClient client;
  KeepConnections(client, GetParam().keep_alive_seconds);
  Get(client, GetParam().first);
  EXPECT_EQ(Get(client, "/second"), "ok /second");
  EXPECT_EQ(CountOf(LinesUntilRequest("GET", "/second"), "ACCEPT"), GetParam().accepts);
}

INSTANTIATE_TEST_SUITE_P(Answers, SecondGetTest,
                         ::testing::Values(SecondGetCase{"KeptConnection", 5, "/first", 1},
                                           SecondGetCase{"WithoutKeepAlive", 0, "/first", 2},
                                           SecondGetCase{"ConnectionClose", 5, "/close", 2},
                                           SecondGetCase{"Http10Answer", 5, "/http10", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// The credentials of one exchange answer only its own challenge: the next
// exchange on the same connection carries none.
TEST_F(KeptConnectionTest, CredentialsDoNotCarryIntoTheNextExchange) {
  HttpClient client;
  KeepConnections(client, 5);
  std::string response;
  client.Get(device_.Url("http://admin:secret@127.0.0.1", "/basic"), response);
  EXPECT_EQ(response, "welcome");
  const std::string headers = Get(client, "/headers");
  EXPECT_TRUE(client.ReusedConnection());
  EXPECT_THAT(headers, ::testing::Not(HasSubstr("Authorization")));
  EXPECT_THAT(headers, HasSubstr("Host"));
}

// A POST goes on a fresh connection, never on a kept one, and is sent once
// even when the device drops it without an answer.
TEST_F(KeptConnectionTest, PostIsNeverSentOnAKeptConnectionNorTwice) {
  if (testing::RunsUnderWine()) GTEST_SKIP() << testing::kWineKeepsOnePool;
  HttpClient client;
  KeepConnections(client, 5);
  Get(client, "/first");
  std::string response;
  EXPECT_THROW(client.Post(device_.Url(kLocal, "/swallow"), "once", response), EHTTPError);
  EXPECT_EQ(client.NewConnections(), 1);
  Get(client, "/after");
  const std::vector<std::string> lines = LinesUntilRequest("GET", "/after");
  EXPECT_EQ(CountOf(lines, "REQUEST POST /swallow"), 1u);
  const auto post = std::find(lines.begin(), lines.end(), "REQUEST POST /swallow");
  EXPECT_EQ(CountOf({lines.begin(), post}, "ACCEPT"), 2u) << "the POST came on the kept connection";
}

// A device keeps one connection at most: the POST's fresh connection, kept,
// takes the place of the GET's, which is closed while the client lives.
TEST_F(KeptConnectionTest, ADeviceKeepsOneConnectionAtMost) {
  if (testing::RunsUnderWine()) GTEST_SKIP() << testing::kWineKeepsOnePool;
  HttpClient client;
  KeepConnections(client, 5);
  Get(client, "/first");
  std::string response;
  client.Post(device_.Url(kLocal, "/echo"), "body", response);
  const std::vector<std::string> lines =
      device_.LinesUntil("CLOSED").value_or(std::vector<std::string>{});
  EXPECT_EQ(CountOf(lines, "ACCEPT"), 2u);
  EXPECT_EQ(CountOf(lines, "REQUEST POST /echo"), 1u);
  Get(client, "/after");
  EXPECT_TRUE(client.ReusedConnection());
}

// A POST's own fresh connection may be kept for the GET after it.
TEST_F(KeptConnectionTest, PostsConnectionIsKeptForTheNextGet) {
  HttpClient client;
  KeepConnections(client, 5);
  std::string response;
  client.Post(device_.Url(kLocal, "/echo"), "body", response);
  EXPECT_EQ(response, "body");
  Get(client, "/after");
  EXPECT_TRUE(client.ReusedConnection());
  EXPECT_EQ(CountOf(LinesUntilRequest("GET", "/after"), "ACCEPT"), 1u);
}

TEST(KeptConnectionIdleTest, GetAfterTheDeviceClosedAnIdleConnectionIsAnsweredOnce) {
  ConnectionPeer device({"--idle-close", "1"});
  ASSERT_NE(device.Port(), 0) << "the test device did not start";
  HttpClient client;
  KeepConnections(client, 4);
  std::string response;
  client.Get(device.Url(kLocal, "/first"), response);
  ASSERT_TRUE(device.LinesUntil("IDLE CLOSED"));
  client.Get(device.Url(kLocal, "/second"), response);
  EXPECT_EQ(response, "ok /second");
  EXPECT_EQ(client.NewConnections(), 1);
  client.Get(device.Url(kLocal, "/third"), response);
  const std::vector<std::string> lines =
      device.LinesUntil("REQUEST GET /third").value_or(std::vector<std::string>{});
  EXPECT_EQ(CountOf(lines, "REQUEST GET /second"), 1u);
}

// The kept connection takes the GET and closes without a byte of an answer:
// the GET goes once more, on a fresh connection (libcurl's resend on Linux,
// our own on Windows).
TEST_F(KeptConnectionTest, GetWhoseKeptConnectionClosesUnansweredIsSentOnceMoreOnAFreshOne) {
  HttpClient client;
  KeepConnections(client, 5);
  Get(client, "/first");
  EXPECT_EQ(Get(client, "/kept-drop"), "ok /kept-drop");
  EXPECT_EQ(client.NewConnections(), 1);
  EXPECT_FALSE(client.ReusedConnection());
  const std::vector<std::string> lines = LinesUntilRequest("GET", "/kept-drop");
  EXPECT_EQ(CountOf(lines, "ACCEPT"), 1u);
  const std::vector<std::string> resent = LinesUntilRequest("GET", "/kept-drop");
  EXPECT_EQ(CountOf(resent, "ACCEPT"), 1u) << "the GET was not resent on a fresh connection";
}

TEST(KeptConnectionCloseTest, CloseConnectionsEndsTheKeptOne) {
  if (testing::RunsUnderWine()) GTEST_SKIP() << testing::kWineKeepsOnePool;
  ConnectionPeer device;
  ASSERT_NE(device.Port(), 0) << "the test device did not start";
  HttpClient client;
  KeepConnections(client, 5);
  std::string response;
  client.Get(device.Url(kLocal, "/first"), response);
  client.CloseConnections();
  client.Get(device.Url(kLocal, "/second"), response);
  EXPECT_EQ(client.NewConnections(), 1);
  EXPECT_FALSE(client.ReusedConnection());
}

}  // namespace
}  // namespace halvern::platform
