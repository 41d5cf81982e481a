// The program HalvernClient watched as an operator watches it: headless, with
// its log on standard output and its status page on a free loopback port,
// against a real server on port 7001 and real devices.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <atomic>
#include <csignal>

#include <filesystem>
#include <map>
#include <regex>
#include <thread>
#include <string>
#include <vector>

#include "app/testing/BridgeServer.h"
#include "app/testing/SettingsFolder.h"
#include "app/watch/testing/PrometheusParser.h"
#include "json/JSON.h"
#include "json/JSONParser.h"
#include "platform/http/testing/HttpPeer.h"
#include "platform/http/testing/RawHttp.h"
#include "testing/PeerProcess.h"

namespace halvern::app::watch {
namespace {

using namespace std::chrono_literals;
using halvern::testing::PeerProcess;
using platform::testing::RawRequest;

constexpr auto kLineWait = 30s;

// The server's next "REPLY <hex>" line, past its other lines ("OPEN ...");
// "" when none came in time.
std::string NextReply(PeerProcess& server) {
  while (auto line = server.ReadLine(kLineWait)) {
    if (line->starts_with("REPLY ")) return *line;
  }
  return {};
}

std::string Label(const std::string& name, const std::string& value) {
  return name + "=\"" + value + "\"";
}

// The /status document's series as "<name>{<labels>}" -> value, named as the
// Prometheus parser names them (labels sorted by name, histograms as their
// _bucket, _sum and _count samples).
std::map<std::string, double> StatusSamples(const std::string& json) {
  std::map<std::string, double> samples;
  std::unique_ptr<TJSONarray> document = ParseJSON(json.c_str());
  if (!document) return samples;
  const TJSONbase* metrics = document->GetMember(u"metrics");
  for (int32_t f = 0; metrics && f < metrics->Count(); ++f) {
    const std::string family = VarToAnsiString(Variant(metrics->GetName(f)));
    const TJSONbase* series = metrics->GetItem(f);
    for (int32_t i = 0; i < series->Count(); ++i) {
      const auto* one = static_cast<const TJSONobject*>(series->GetItem(i));
      std::map<std::string, std::string> labels;
      for (int32_t m = 0; m < one->Count(); ++m) {
        const std::string name = one->Names()[static_cast<size_t>(m)];
        if (name != "value" && name != "count" && name != "sum" && name != "buckets") {
          labels[name] = VarToAnsiString(one->GetItem(m)->Value());
        }
      }
      auto key = [&](const std::string& suffix, const std::string& extra = {}) {
        std::map<std::string, std::string> all = labels;
        std::string text;
        for (const auto& [name, value] : all) text += (text.empty() ? "" : ",") + Label(name, value);
        if (!extra.empty()) text += (text.empty() ? "" : ",") + extra;
        return family + suffix + "{" + text + "}";
      };
      auto number = [](const TJSONbase* node) {
        const Variant value = node->Value();
        return value.Is<int32_t>() ? value.As<int32_t>() : value.As<double>();
      };
      if (const TJSONbase* buckets = one->GetMember(u"buckets")) {
        for (int32_t b = 0; b < buckets->Count(); ++b) {
          const std::string le = VarToAnsiString(Variant(buckets->GetName(b)));
          samples[key("_bucket", Label("le", le))] = number(buckets->GetItem(b));
        }
        samples[key("_sum")] = number(one->GetMember(u"sum"));
        samples[key("_count")] = number(one->GetMember(u"count"));
      } else {
        samples[key("")] = number(one->GetMember(u"value"));
      }
    }
  }
  return samples;
}

class HalvernClientWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (app::testing::ServerPortTaken()) GTEST_SKIP() << "port 7001 is taken by another program";
    std::filesystem::copy_file(HALVERN_PROGRAM, folder_.File("HalvernClient"));
  }

  enum class RequestLog { kSetting, kOption };

  // Starts the bridge headless on `devices` (ini lines) with its status page
  // and the request log (asked for by `[log] requests=1` or --log-requests),
  // and waits until the page listens.
  void StartBridge(const std::string& devices, RequestLog log = RequestLog::kSetting) {
    const bool setting = log == RequestLog::kSetting;
    folder_.Write("HalvernClient.ini", "[devices]\n" + devices +
                                           "[server]\naddress=127.0.0.1\nactive=1\n"
                                           "[status]\nlisten=127.0.0.1:0\n" +
                                           (setting ? "[log]\nrequests=1\n" : ""));
    std::vector<std::string> argv = {folder_.File("HalvernClient"), "--headless"};
    if (!setting) argv.push_back("--log-requests");
    bridge_ = std::make_unique<PeerProcess>(argv, 0ms, PeerProcess::Announces::kNothing);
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

  app::testing::SettingsFolder folder_;
  std::unique_ptr<PeerProcess> bridge_;
  uint16_t status_port_ = 0;
  std::vector<std::string> lines_;
};

TEST_F(HalvernClientWatchTest, ReadyFollowsTheServerAsItComesAndGoes) {
  StartBridge("cam1=http://127.0.0.1:1\n");
  // 5 s, spread by up to a fifth either way.
  EXPECT_THAT(AwaitLine("link failed"),
              ::testing::ContainsRegex("next_attempt_ms=(4[0-9][0-9][0-9]|5[0-9][0-9][0-9]|6000)$"));
  platform::testing::RawHttpAnswer ready = Get("/ready");
  EXPECT_EQ(ready.status, 503);
  EXPECT_THAT(ready.body, ::testing::StartsWith("connection failed: "));

  auto server = app::testing::StartBridgeServer();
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

// Scrapes of the status page go on while the program ends: the page stops
// before the client it reads goes, so none reads freed memory (which the
// sanitizer build would report by ending the program with an error).
TEST_F(HalvernClientWatchTest, ScrapesWhileTheProgramEndsReadNothingFreed) {
  auto server = app::testing::StartBridgeServer();
  StartBridge("cam1=http://127.0.0.1:1\n");
  ASSERT_THAT(AwaitLine("link connected"), ::testing::HasSubstr("link connected"));
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::thread scraper([&] {
    while (!stop) {
      if (Get("/metrics").status == 200) ++answered;
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + kLineWait;
  while (answered < 20 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  bridge_->Signal(SIGTERM);
  const std::optional<int> exit_code = bridge_->Wait(kLineWait);
  stop = true;
  scraper.join();
  EXPECT_EQ(exit_code, 0);
  EXPECT_GE(answered, 20);
}

// Four requests whose outcomes are known: 200, 404, a device that refuses
// (502) and one that takes 1.5 s. Counters, histogram counts and the request
// log show exactly these; the text parses with the Prometheus client
// library's parser and /status says the same.
TEST_F(HalvernClientWatchTest, RequestMixIsCountedAndLoggedExactly) {
  platform::testing::HttpPeer device;
  ASSERT_NE(device.Port(), 0);
  auto server = app::testing::StartBridgeServer();
  StartBridge("cam1=" + device.Url("") + "\nlock2=http://127.0.0.1:1\n");
  ASSERT_THAT(AwaitLine("link connected"), ::testing::HasSubstr("link connected"));

  server->WriteLine(R"(SEND {"requestId":"1","deviceId":"cam1","targetUrl":"status/200/ok?token=s3cret"})");
  server->WriteLine(R"(SEND {"requestId":"2","deviceId":"cam1","targetUrl":"status/404/nope"})");
  server->WriteLine(R"(SEND {"requestId":"3","deviceId":"lock2","targetUrl":"open"})");
  server->WriteLine(R"(SEND {"requestId":"4","deviceId":"CAM1","targetUrl":"slow/1.5"})");
  for (int reply = 0; reply < 4; ++reply) ASSERT_NE(NextReply(*server), "") << "reply " << reply;
  std::vector<std::string> requests;
  while (requests.size() < 4) {
    const std::string line = AwaitLine(" request ");
    ASSERT_NE(line, "") << "missing request lines";
    requests.push_back(line.substr(25));  // after the timestamp
  }
  std::sort(requests.begin(), requests.end());
  const std::string port = std::to_string(device.Port());
  EXPECT_THAT(requests, ::testing::ElementsAre(
      ::testing::MatchesRegex(R"(request id="1" device="cam1" method=GET path="/status/200/ok" status=200 bytes=15 ms=[0-9.]+)"),
      ::testing::MatchesRegex(R"(request id="2" device="cam1" method=GET path="/status/404/nope" status=404 bytes=4 ms=[0-9.]+)"),
      ::testing::MatchesRegex(R"(request id="3" device="lock2" method=GET path="/open" status=502 reason=".+" bytes=0 ms=[0-9.]+)"),
      ::testing::MatchesRegex(R"(request id="4" device="cam1" method=GET path="/slow/1.5" status=200 bytes=4 ms=(1[5-9][0-9][0-9]|[2-9][0-9]{3}|[0-9]{5,})\.[0-9])")));
  for (const std::string& line : lines_) EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("s3cret")));

  const platform::testing::RawHttpAnswer metrics = Get("/metrics");
  EXPECT_THAT(metrics.head, ::testing::HasSubstr("Content-Type: text/plain; version=0.0.4"));
  const std::vector<std::string> parsed = testing::ParsedByPrometheusClient(metrics.body);
  ASSERT_FALSE(parsed.empty());
  ASSERT_FALSE(parsed[0].starts_with("ERROR")) << parsed[0];
  const std::map<std::string, double> samples = testing::Samples(parsed);
  const std::map<std::string, double> expected = {
      {R"(halvern_requests_total{device="cam1",outcome="200"})", 2},
      {R"(halvern_requests_total{device="cam1",outcome="404"})", 1},
      {R"(halvern_requests_total{device="lock2",outcome="502"})", 1},
      {R"(halvern_exchange_seconds_count{device="cam1"})", 3},
      {R"(halvern_exchange_seconds_bucket{device="cam1",le="60"})", 3},
      {R"(halvern_exchange_seconds_count{device="lock2"})", 1},
      {R"(halvern_requests_waiting{device="cam1"})", 0},
      {R"(halvern_requests_waiting{device="lock2"})", 0},
      {R"(halvern_link_up{})", 1},
      {R"(halvern_connects_total{result="connected"})", 1},
  };
  for (const auto& [sample, value] : expected) {
    ASSERT_TRUE(samples.contains(sample)) << sample << "\n" << metrics.body;
    EXPECT_EQ(samples.at(sample), value) << sample;
  }
  // The slow exchange took over a second: not in the 1 s bucket.
  EXPECT_EQ(samples.at(R"(halvern_exchange_seconds_bucket{device="cam1",le="1"})"), 2);
  EXPECT_EQ(std::count_if(samples.begin(), samples.end(),
                          [](const auto& s) { return s.first.starts_with("halvern_requests_total{"); }),
            3);

  // /status agrees, apart from the age of the last frame, which moves.
  std::map<std::string, double> status = StatusSamples(Get("/status").body);
  std::map<std::string, double> again = testing::Samples(testing::ParsedByPrometheusClient(Get("/metrics").body));
  status.erase("halvern_seconds_since_last_frame{}");
  again.erase("halvern_seconds_since_last_frame{}");
  EXPECT_EQ(status, again);
}

// Many clients holding the status page's connections (silent, or scraping
// without pause) cost the relay nothing: requests keep being answered while
// they do, and the page serves again afterwards.
TEST_F(HalvernClientWatchTest, FloodOfStatusConnectionsLeavesTheRelayAlone) {
  platform::testing::HttpPeer device;
  auto server = app::testing::StartBridgeServer();
  StartBridge("cam1=" + device.Url("") + "\n", RequestLog::kOption);
  ASSERT_THAT(AwaitLine("link connected"), ::testing::HasSubstr("link connected"));

  std::vector<std::unique_ptr<platform::testing::RawHttpConnection>> flood;
  for (int i = 0; i < 64; ++i) {
    flood.push_back(std::make_unique<platform::testing::RawHttpConnection>(status_port_));
    flood.back()->Send("GET /metrics HTTP/1.1\r\nHost: x\r\n");  // never finished
  }
  std::atomic<bool> flooding{true};
  std::thread scraper([&] {
    while (flooding) RawRequest(status_port_, "GET", "/metrics");
  });
  for (int i = 0; i < 20; ++i) {
    server->WriteLine(R"(SEND {"requestId":")" + std::to_string(i) +
                      R"(","deviceId":"cam1","targetUrl":"status/200/x"})");
  }
  int answered = 0;
  while (answered < 20 && NextReply(*server) != "") ++answered;
  EXPECT_EQ(answered, 20);
  for (int i = 0; i < 20; ++i) EXPECT_THAT(AwaitLine(" request "), ::testing::HasSubstr(" status=200 "));
  flooding = false;
  scraper.join();
  flood.clear();
  EXPECT_EQ(Get("/ready").status, 200);
}

}  // namespace
}  // namespace halvern::app::watch
