#include "app/watch/EventLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace halvern::app::watch {
namespace {

using namespace std::chrono_literals;

// The lines a log wrote, each without its timestamp, which must be there.
class EventLogTest : public ::testing::Test {
 protected:
  EventLog Log(bool requests) {
    return EventLog([this](const std::string& line) { lines_.push_back(line); }, requests);
  }

  std::vector<std::string> Lines() const {
    static const std::regex kStamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z )");
    std::vector<std::string> rest;
    for (const std::string& line : lines_) {
      EXPECT_TRUE(std::regex_search(line, kStamp)) << line;
      rest.push_back(std::regex_replace(line, kStamp, ""));
    }
    return rest;
  }

  std::vector<std::string> lines_;
};

TEST_F(EventLogTest, RequestLinesHaveOneFixedFormat) {
  const EventLog log = Log(true);
  struct Case {
    RequestRecord request;
    std::string line;
  } cases[] = {
      {{"7", "cam1", "GET", "status/200/ok", 200, "", 2, 3ms},
       R"(request id="7" device="cam1" method=GET path="status/200/ok" status=200 bytes=2 ms=3.0)"},
      {{"8", "lock2", "POST", "/open", 502, "device lock2 refused the connection", 0, 1500us},
       R"(request id="8" device="lock2" method=POST path="/open" status=502 )"
       R"(reason="device lock2 refused the connection" bytes=0 ms=1.5)"},
      // Peer text stays on its line and inside its quotes.
      {{"a\"b\nc", "cam \\1", "GET", "x\ty", 404, "", 5, 0ns},
       R"(request id="a\"b\x0Ac" device="cam \\1" method=GET path="x\x09y" status=404 bytes=5 ms=0.0)"},
  };
  for (const Case& c : cases) log.Request(c.request);
  std::vector<std::string> expected;
  for (const Case& c : cases) expected.push_back(c.line);
  EXPECT_EQ(Lines(), expected);
}

// Tokens travel in query strings and passwords in URLs: neither reaches the log.
TEST_F(EventLogTest, RequestLinesHoldNoQueryNorCredentials) {
  const EventLog log = Log(true);
  log.Request({"1", "cam1", "GET", "snapshot?token=s3cret&size=2", 200, "", 10, 1ms});
  log.Request({"2", "cam1", "GET", "a#s3cret", 200, "", 10, 1ms});
  log.Request({"3", "cam1", "GET", "//admin:s3cret@host/x?y", 200, "", 10, 1ms});
  log.Connected("ws://user:s3cret@127.0.0.1:7001?devices=cam1&token=s3cret");
  for (const std::string& line : Lines()) EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("s3cret")));
  EXPECT_THAT(Lines(), ::testing::ElementsAre(::testing::HasSubstr(R"(path="snapshot")"),
                                              ::testing::HasSubstr(R"(path="a")"),
                                              ::testing::HasSubstr(R"(path="//***@host/x")"),
                                              ::testing::HasSubstr(R"(server="ws://***@127.0.0.1:7001")")));
}

TEST_F(EventLogTest, RequestsAreLoggedOnlyWhenAskedFor) {
  EventLog log = Log(false);
  log.Request({"1", "cam1", "GET", "x", 200, "", 1, 1ms});
  EXPECT_TRUE(lines_.empty());
  log.LogRequests(true);
  log.Request({"1", "cam1", "GET", "x", 200, "", 1, 1ms});
  EXPECT_EQ(lines_.size(), 1u);
}

TEST_F(EventLogTest, LinkLinesAreAlwaysWritten) {
  const EventLog log = Log(false);
  log.Connected("ws://10.0.0.5:7001?devices=cam1,lock2");
  log.Closed("server", "");
  log.Closed("error", "Socket error # 104\r\nConnection reset by peer");
  log.AttemptFailed("Connection refused", 5000);
  log.Listening("127.0.0.1", 9107);
  log.Warning("the token in [server] is sent \"unencrypted\"");
  EXPECT_THAT(Lines(), ::testing::ElementsAre(
                           R"(link connected server="ws://10.0.0.5:7001")",
                           "link closed reason=server",
                           R"(link closed reason=error message="Socket error # 104\x0D\x0AConnection reset by peer")",
                           R"(link failed message="Connection refused" next_attempt_ms=5000)",
                           "status listening address=127.0.0.1 port=9107",
                           R"(link warning message="the token in [server] is sent \"unencrypted\"")"));
}

TEST(TargetPathTest, KeepsThePathOnly) {
  struct Case {
    std::string target, path;
  } cases[] = {
      {"", ""},
      {"a/b", "a/b"},
      {"/a?b=c", "/a"},
      {"/a#frag?x", "/a"},
      {"//u:p@h/x", "//***@h/x"},
      {"/x/http://u:p@h/y", "/x/http://***@h/y"},
      {"/mail@example/x", "/mail@example/x"},  // an "@" outside an authority stays
      {"//h/a@b", "//h/a@b"},
      {"http://admin:pw@10.0.0.5:8080/api/snap?token=x", "/api/snap"},
      {"http://10.0.0.5", "/"},
      {"http://10.0.0.5?x", "/"},
      {"ws://h:7001#f", "/"},
      {"a/http://u:p@h/b", "a/http://***@h/b"},  // not at the start: only masked
  };
  for (const Case& c : cases) EXPECT_EQ(TargetPath(c.target), c.path) << c.target;
}

}  // namespace
}  // namespace halvern::app::watch
