/*
 * Drives a LinkWatch with short scripts of supervisor calls and checks what comes out on its four
 * sides: the metrics, the log lines, the readiness reason and the state for people. Play turns the
 * words of a script into calls, and ValueOf reads single series back from the metrics. The table
 * tests build a new watch, metrics and log per case, so no count carries over. The last test
 * checks the device series of BridgeMetrics without a watch.
 */
#include "app/watch/LinkWatch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/Exception.h"
#include "platform/net/IOHandler.h"

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace halvern::app::watch {
namespace {

// The value of the series of `family` with these label values; -1 when absent.
double ValueOf(const BridgeMetrics& metrics, const std::string& family,
               const std::vector<std::string>& labels = {}) {
  // Label values are compared in the family's own order, such as device before outcome. The -1
  // keeps a missing series apart from one that stands at 0.
  for (const FamilySnapshot& snapshot : metrics.Read()) {
    if (snapshot.name != family) continue;
    for (const Sample& sample : snapshot.samples) {
      if (sample.label_values == labels) return sample.value;
    }
  }
  return -1;
}

// What the supervisor tells the watch, one word per call:
// online, connected, failed (the reader stopped on "boom"), eof (the server
// ended the connection), stopping, offline,
// refused (an attempt failed with "refused", next in 5000 ms).
void Play(LinkWatch& link, const std::string& script) {
  std::istringstream words(script);
  // A word that matches none of the names is skipped without an error, so a misspelled script
  // plays fewer calls than it seems to.
  for (std::string word; words >> word;) {
    if (word == "online") link.Online();
    // The query is there to be cut: the state must show the URL only up to the port.
    if (word == "connected") link.Connected("ws://127.0.0.1:7001?devices=cam1");
    if (word == "failed") link.Failed(halvern::Exception("boom"));
    // Same call as for "failed"; only the exception's type makes it count as the server's close.
    if (word == "eof") link.Failed(platform::EConnectionClosed("Connection closed by 127.0.0.1:7001"));
    if (word == "stopping") link.Stopping();
    if (word == "offline") link.Offline();
    if (word == "refused") link.AttemptFailed(std::make_exception_ptr(halvern::Exception("refused")), 5000);
  }
}

// What the page for people shows of the link after each script: up or not,
// the last error (kept after a link comes up), a next attempt only while one
// is planned, and the server's URL without its query.
TEST(LinkWatchTest, StateForPeopleFollowsTheLink) {
  // The rows differ in what is left behind: "failed" leaves "boom" as the last error while "eof"
  // leaves none, since a close by the server is not noted as an error. In the third row the
  // connection clears the planned attempt but keeps "refused".
  struct Case {
    std::string script;
    bool up;
    std::string last_error;
    bool next_attempt;
    std::string server;
  } cases[] = {
      {"", false, "", false, ""},
      {"refused", false, "refused", true, ""},
      {"refused online connected", true, "refused", false, "ws://127.0.0.1:7001"},
      {"online connected failed offline", false, "boom", false, "ws://127.0.0.1:7001"},
      {"online connected eof offline", false, "", false, "ws://127.0.0.1:7001"},
      {"online connected stopping offline", false, "", false, "ws://127.0.0.1:7001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    BridgeMetrics metrics;
    EventLog log([](const std::string&) {}, false);
    LinkWatch link(metrics, log);
    const auto began = std::chrono::system_clock::now();
    Play(link, c.script);
    const LinkState state = link.State();
    EXPECT_EQ(state.up, c.up);
    EXPECT_EQ(state.last_error, c.last_error);
    // The message and its time are set together, so one without the other is wrong.
    EXPECT_EQ(state.last_error_at.has_value(), !c.last_error.empty());
    EXPECT_EQ(state.next_attempt.has_value(), c.next_attempt);
    EXPECT_EQ(state.server, c.server);
    // The watch is built before began is read, so a link that never came up has a since slightly
    // earlier than began; the second of slack allows for that.
    EXPECT_GE(state.since, began - std::chrono::seconds(1));
  }
}

// Doubled "offline" words check that the second call counts nothing. In "online offline refused"
// the server answered but the handshake was never done, which gives one handshake disconnect, and
// the refusal then adds one failed connect and replaces the reason. In "offline refused refused"
// no link existed, so there are two failed connects and no disconnect.
TEST(LinkWatchTest, CountsEachLinkOnceWithTheReasonItWentDown) {
  struct Case {
    std::string script;
    double connected, failed, stopped, server, error, handshake;
    bool ready;
    std::string reason;
    std::vector<std::string> log;  // the line's words after the timestamp
  } cases[] = {
      {"", 0, 0, 0, 0, 0, 0, false, "not connected yet", {}},
      {"online connected", 1, 0, 0, 0, 0, 0, true, "", {"link connected"}},
      {"online connected offline offline", 1, 0, 0, 1, 0, 0, false, "the server closed the link",
       {"link connected", "link closed reason=server"}},
      {"online connected failed offline offline", 1, 0, 0, 0, 1, 0, false, "the link failed: boom",
       {"link connected", "link closed reason=error message=\"boom\""}},
      {"online connected eof offline", 1, 0, 0, 1, 0, 0, false, "the server closed the link",
       {"link connected",
        "link closed reason=server message=\"Connection closed by 127.0.0.1:7001\""}},
      {"online connected stopping offline offline", 1, 0, 1, 0, 0, 0, false,
       "the bridge closed the link", {"link connected", "link closed reason=stopped"}},
      {"online offline refused", 0, 1, 0, 0, 0, 1, false, "connection failed: refused",
       {"link closed reason=handshake", "link failed message=\"refused\" next_attempt_ms=5000"}},
      {"offline refused refused", 0, 2, 0, 0, 0, 0, false, "connection failed: refused",
       {"link failed message=\"refused\"", "link failed message=\"refused\""}},
      {"stopping offline", 0, 0, 0, 0, 0, 0, false, "the bridge is inactive", {}},
      {"online connected offline online connected", 2, 0, 0, 1, 0, 0, true, "",
       {"link connected", "link closed reason=server", "link connected"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    std::vector<std::string> lines;
    // Drops the 25 characters of timestamp before the words; substr throws on a line shorter than
    // that. The lambda refers to lines, which is declared first and so outlives the log.
    const EventLog log([&lines](const std::string& line) { lines.push_back(line.substr(25)); },
                       false);
    BridgeMetrics metrics;
    LinkWatch link(metrics, log);
    Play(link, c.script);
    EXPECT_EQ(ValueOf(metrics, "halvern_connects_total", {"connected"}), c.connected);
    EXPECT_EQ(ValueOf(metrics, "halvern_connects_total", {"failed"}), c.failed);
    EXPECT_EQ(ValueOf(metrics, "halvern_disconnects_total", {"stopped"}), c.stopped);
    EXPECT_EQ(ValueOf(metrics, "halvern_disconnects_total", {"server"}), c.server);
    EXPECT_EQ(ValueOf(metrics, "halvern_disconnects_total", {"error"}), c.error);
    EXPECT_EQ(ValueOf(metrics, "halvern_disconnects_total", {"handshake"}), c.handshake);
    // The gauge and Ready must agree, as both are read from the same metrics.
    EXPECT_EQ(ValueOf(metrics, "halvern_link_up"), c.ready ? 1 : 0);
    EXPECT_EQ(link.Ready(), c.ready);
    EXPECT_EQ(link.NotReadyReason(), c.reason);
    // Must be an ASSERT: the loop below indexes c.log by the number of lines, and would run past
    // its end if there were more lines than expected.
    ASSERT_EQ(lines.size(), c.log.size());
    // Only the start is compared, so a row may leave out a line's tail, such as the server after
    // "link connected".
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_THAT(lines[i], ::testing::StartsWith(c.log[i]));
  }
}

TEST(LinkWatchTest, DevicesOfTheTableAreShownBeforeTheirFirstRequest) {
  BridgeMetrics metrics;
  metrics.AddDevice("c\xE2m");  // the table's local code page
  metrics.Waiting("c\xE2m").Add(2);
  // Byte 0xE2 of the code page is C3 A2 in UTF-8, so the device is added under one spelling and
  // its label is read back under the other.
  EXPECT_EQ(ValueOf(metrics, "halvern_requests_waiting", {"c\xC3\xA2m"}), 2);
  // A 0 here, not -1, shows that the series exists before a request is done. After the one below
  // it reads 1, the number of exchanges and not their 2 seconds.
  EXPECT_EQ(ValueOf(metrics, "halvern_exchange_seconds", {"c\xC3\xA2m"}), 0);
  metrics.RequestDone("c\xE2m", 504, std::chrono::seconds(2));
  EXPECT_EQ(ValueOf(metrics, "halvern_requests_total", {"c\xC3\xA2m", "504"}), 1);
  EXPECT_EQ(ValueOf(metrics, "halvern_exchange_seconds", {"c\xC3\xA2m"}), 1);
}

}  // namespace
}  // namespace halvern::app::watch
