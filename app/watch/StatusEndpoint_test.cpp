#include "app/watch/StatusEndpoint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/watch/BridgeWatch.h"
#include "json/JSON.h"
#include "json/JSONParser.h"
#include "platform/http/testing/RawHttp.h"

namespace halvern::app::watch {
namespace {

using ::testing::HasSubstr;
using platform::testing::RawRequest;

// A watch with its status page on a free loopback port, and its log's lines.
class StatusEndpointTest : public ::testing::Test {
 protected:
  StatusEndpointTest() {
    watch_.Configure(WatchSettings{false, "127.0.0.1:0"}, {DeviceFacts{"cam1", "http://10.0.0.1/", "", ""}});
  }

  uint16_t Port() const { return watch_.StatusPort(); }

  std::vector<std::string> lines_;
  BridgeWatch watch_{[this](const std::string& line) { lines_.push_back(line); }, false};
};

TEST_F(StatusEndpointTest, SaysWhereItListens) {
  ASSERT_NE(Port(), 0);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_THAT(lines_[0], ::testing::EndsWith("status listening address=127.0.0.1 port=" +
                                             std::to_string(Port())));
}

TEST_F(StatusEndpointTest, AnswersItsFourPagesAndRefusesTheRest) {
  struct Case {
    std::string method, path;
    int status;
    std::string type, body;
  } cases[] = {
      {"GET", "/ready", 503, "text/plain; charset=utf-8", "not connected yet\n"},
      {"GET", "/metrics", 200, "text/plain; version=0.0.4; charset=utf-8", "halvern_link_up 0\n"},
      {"GET", "/status", 200, "application/json", R"("ready":false,"reason":"not connected yet")"},
      {"GET", "/metrics?x=1", 200, "text/plain; version=0.0.4", "# TYPE halvern_link_up gauge\n"},
      {"HEAD", "/ready", 503, "text/plain", ""},
      {"POST", "/metrics", 405, "text/plain", "only GET and HEAD"},
      {"PUT", "/ready", 405, "text/plain", "only GET and HEAD"},
      {"GET", "/", 200, "text/html; charset=utf-8", "<!DOCTYPE html>"},
      {"HEAD", "/", 200, "text/html; charset=utf-8", ""},
      {"GET", "/?lang=en", 200, "text/html; charset=utf-8", "<td>cam1<td>"},
      {"POST", "/", 405, "text/plain", "only GET and HEAD"},
      {"GET", "/index.html", 404, "text/plain", "no such page; try /, /ready"},
      {"GET", "/metrics/", 404, "text/plain", "no such page"},
      {"DELETE", "/nothing", 404, "text/plain", "no such page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const platform::testing::RawHttpAnswer answer = RawRequest(Port(), c.method, c.path);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_THAT(answer.head, HasSubstr("Content-Type: " + c.type));
    if (c.status == 405) {
      EXPECT_THAT(answer.head, HasSubstr("Allow: GET, HEAD"));
    }
    EXPECT_THAT(answer.body, HasSubstr(c.body));
  }
}

TEST_F(StatusEndpointTest, ReadyFollowsTheLink) {
  watch_.Link().Online();
  watch_.Link().Connected("ws://127.0.0.1:7001?devices=cam1");
  EXPECT_EQ(RawRequest(Port(), "GET", "/ready").status, 200);
  EXPECT_EQ(RawRequest(Port(), "GET", "/ready").body, "ok\n");
  watch_.Link().Offline();
  EXPECT_EQ(RawRequest(Port(), "GET", "/ready").status, 503);
  EXPECT_EQ(RawRequest(Port(), "GET", "/ready").body, "the server closed the link\n");
}

TEST_F(StatusEndpointTest, StatusDocumentIsJsonWithTheMetrics) {
  watch_.Metrics().RequestDone("cam1", 200, std::chrono::milliseconds(7));
  const std::string body = RawRequest(Port(), "GET", "/status").body;
  std::unique_ptr<TJSONarray> document = ParseJSON(body.c_str());
  ASSERT_TRUE(document) << body;
  TJSONbase* requests = document->GetMember(u"metrics")->GetMember(u"halvern_requests_total");
  ASSERT_NE(requests, nullptr) << body;
  ASSERT_EQ(requests->Count(), 1);
  EXPECT_EQ(requests->GetItem(0)->GetMemberValue("value", Variant()).As<int32_t>(), 1);
}

TEST(StatusEndpointStartTest, BadAddressOrTakenPortIsAnErrorWithItsReason) {
  BridgeWatch first([](const std::string&) {}, false);
  first.Configure(WatchSettings{false, "127.0.0.1:0"});
  BridgeWatch second([](const std::string&) {}, false);
  EXPECT_THROW(second.Configure(WatchSettings{false, "9107"}), EWatchSettingsError);
  try {
    second.Configure(WatchSettings{false, "127.0.0.1:" + std::to_string(first.StatusPort())});
    ADD_FAILURE() << "started on a taken port";
  } catch (const platform::EHttpServerError& error) {
    EXPECT_THAT(error.Message(), HasSubstr("Address already in use"));
  }
  EXPECT_EQ(second.StatusPort(), 0);
}

}  // namespace
}  // namespace halvern::app::watch
