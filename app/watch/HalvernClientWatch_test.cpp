// The program HalvernClient watched as an operator watches it: headless, with
// its log on standard output and its status page on a free loopback port,
// against a real server on port 7001 and real devices.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/testing/BridgeServer.h"
#include "app/testing/SettingsFolder.h"
#include "platform/http/testing/HttpPeer.h"
#include "platform/http/testing/RawHttp.h"
#include "testing/PeerProcess.h"

namespace halvern::app::watch {
namespace {

using namespace std::chrono_literals;
using halvern::testing::PeerProcess;
using platform::testing::RawRequest;

constexpr auto kLineWait = 30s;

class HalvernClientWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::ServerPortTaken()) GTEST_SKIP() << "port 7001 is taken by another program";
    std::filesystem::copy_file(HALVERN_PROGRAM, folder_.File("HalvernClient"));
  }

  // Starts the bridge headless on `devices` (ini lines) with its status page
  // and the request log, and waits until the page listens.
  void StartBridge(const std::string& devices) {
    folder_.Write("HalvernClient.ini", "[devices]\n" + devices +
                                           "[server]\naddress=127.0.0.1\nactive=1\n"
                                           "[status]\nlisten=127.0.0.1:0\n[log]\nrequests=1\n");
    bridge_ = std::make_unique<PeerProcess>(
        std::vector<std::string>{folder_.File("HalvernClient"), "--headless"}, 0ms,
        PeerProcess::Announces::kNothing);
    static const std::regex kListening(R"(status listening address=127\.0\.0\.1 port=(\d+)$)");
    std::smatch port;
    const std::string line = AwaitLine("status listening");
    ASSERT_TRUE(std::regex_search(line, port, kListening)) << line;
    status_port_ = static_cast<uint16_t>(std::stoi(port[1]));
  }

  // The bridge's next output line that holds `text`; "" when none came in time.
  // Every line read is kept in lines_.
  std::string AwaitLine(const std::string& text) {
    while (auto line = bridge_->ReadLine(kLineWait)) {
      lines_.push_back(*line);
      if (line->find(text) != std::string::npos) return *line;
    }
    return {};
  }

  platform::testing::RawHttpAnswer Get(const std::string& path) const {
    return RawRequest(status_port_, "GET", path);
  }

  testing::SettingsFolder folder_;
  std::unique_ptr<PeerProcess> bridge_;
  uint16_t status_port_ = 0;
  std::vector<std::string> lines_;
};

TEST_F(HalvernClientWatchTest, ReadyFollowsTheServerAsItComesAndGoes) {
  StartBridge("cam1=http://127.0.0.1:1\n");
  EXPECT_THAT(AwaitLine("link failed"), ::testing::HasSubstr("next_attempt_ms=5000"));
  platform::testing::RawHttpAnswer ready = Get("/ready");
  EXPECT_EQ(ready.status, 503);
  EXPECT_THAT(ready.body, ::testing::StartsWith("connection failed: "));

  auto server = testing::StartBridgeServer();
  EXPECT_THAT(AwaitLine("link connected"), ::testing::HasSubstr("server=\"ws://127.0.0.1:7001\""));
  ready = Get("/ready");
  EXPECT_EQ(ready.status, 200);
  EXPECT_EQ(ready.body, "ok\n");
  const std::string up = Get("/metrics").body;
  EXPECT_THAT(up, ::testing::HasSubstr("\nhalvern_link_up 1\n"));
  EXPECT_THAT(up, ::testing::HasSubstr("\nhalvern_seconds_since_last_frame "));

  server.reset();
  EXPECT_THAT(AwaitLine("link closed"), ::testing::HasSubstr("reason=server"));
  ready = Get("/ready");
  EXPECT_EQ(ready.status, 503);
  // The next attempt may have failed already.
  EXPECT_THAT(ready.body, ::testing::AnyOf("the server closed the link\n",
                                           ::testing::StartsWith("connection failed: ")));
  const std::string metrics = Get("/metrics").body;
  EXPECT_THAT(metrics, ::testing::HasSubstr("\nhalvern_link_up 0\n"));
  EXPECT_THAT(metrics, ::testing::Not(::testing::HasSubstr("\nhalvern_seconds_since_last_frame ")));
  EXPECT_THAT(metrics, ::testing::HasSubstr("\nhalvern_connects_total{result=\"connected\"} 1\n"));
  EXPECT_THAT(metrics, ::testing::HasSubstr("\nhalvern_disconnects_total{reason=\"server\"} 1\n"));
}

}  // namespace
}  // namespace halvern::app::watch
