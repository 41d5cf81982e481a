/*
 * Runs JSON requests through the relay to a test HTTP device and checks the exact text that comes
 * back. Tests of the reply frame, the joined URL, the host check and the dot segments call those
 * functions directly; the rest go through a fixture holding the device and a table of names for
 * it. Its helper keeps replies and a thrown error apart, because the relay has three outcomes: a
 * reply, which may itself carry an error status, an exception without a reply, or silence for
 * blank input.
 */
#include "app/RequestRelay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "platform/http/testing/HttpPeer.h"

namespace halvern::app {
namespace {

using namespace std::string_literals;

// Padding sets a minimum width and cuts nothing: a twelve-character id and the status 1000 stay
// whole. The minus sign is not one of the three digits, so -5 becomes "-005", not "-05".
TEST(ReplyFrameTest, PadsTheIdToTenAndTheStatusToThreeDigits) {
  struct Case {
    std::string id;
    int status;
    std::string frame;
  } cases[] = {
      {"abc", 200, "       abc200"},
      {"", 404, "          404"},
      {"0123456789", 200, "0123456789200"},
      {"0123456789AB", 500, "0123456789AB500"},
      {"x", 7, "         x007"},
      {"x", -5, "         x-005"},
      {"x", 1000, "         x1000"},
  };
  // The body follows the status with no separator, so a reader has to find it by the widths of the
  // id and status.
  for (const Case& c : cases) EXPECT_EQ(ReplyFrame(c.id, c.status, "body"), c.frame + "body");
}

// Only the end of the base is looked at. A target with its own leading slash therefore yields two,
// and an empty target still yields the slash after the host.
TEST(JoinDeviceUrlTest, AddsOneSlashOnlyWhenTheBaseLacksIt) {
  EXPECT_EQ(JoinDeviceUrl("http://d", "x?y=1"), "http://d/x?y=1");
  EXPECT_EQ(JoinDeviceUrl("http://d/", "x"), "http://d/x");
  EXPECT_EQ(JoinDeviceUrl("http://d/", "/x"), "http://d//x");
  EXPECT_EQ(JoinDeviceUrl("http://d", ""), "http://d/");
  EXPECT_EQ(JoinDeviceUrl("", "x"), "/x");
}

TEST(RequireDeviceHostTest, OnlyTheDevicesOwnHostIsReached) {
  EXPECT_NO_THROW(RequireDeviceHost("d", "http://10.0.0.7:8080/api", "http://10.0.0.7:8080/api/x"));
  EXPECT_NO_THROW(RequireDeviceHost("d", "HTTP://cam", "HTTP://cam/@other/x"));
  for (const char* base : {"", "https://cam", "ftp://cam", "//cam", "cam", "http://"}) {
    EXPECT_THROW(RequireDeviceHost("d", base, JoinDeviceUrl(base, "x")), ERelayError) << base;
  }
  // The URL starts with the base's text, yet its host is another one, so a plain prefix comparison
  // would not be enough.
  EXPECT_THROW(RequireDeviceHost("d", "http://cam", "http://camera/x"), ERelayError);
}

// One message through the relay to the test device, with what it sent back
// and what left it.
struct Relayed {
  // Every reply is kept, not just the last, so that a second one for the same message would fail a
  // test.
  std::vector<std::string> replies;
  // The text of the exception that left the relay; nothing when it returned normally.
  std::optional<std::string> failure;
};

class RequestRelayTest : public ::testing::Test {
 protected:
  // The names cover what the lookup and the URL rules must tell apart: bases with and without a
  // path or final slash, two names differing only in case, of which the first added is expected to
  // win, and bases that are unreachable, not plain http, or empty.
  RequestRelayTest() {
    devices_.Add("dev=" + device_.Url(""));
    devices_.Add("Slash=" + device_.Url("/p/"));
    devices_.Add("twice=" + device_.Url("/first"));
    devices_.Add("TWICE=" + device_.Url("/second"));
    devices_.Add("closed=http://127.0.0.1:1");
    devices_.Add("secure=https://127.0.0.1:1");
    devices_.Add("empty=");
    devices_.Add("api=" + device_.Url("/api"));
  }

  // Replies are recorded as they are sent, so one sent before an exception would still show beside
  // the failure. The defaults are the real HTTP exchange and the client's own body limit; tests
  // replace them to count exchanges, shorten the timeout or lower the cap.
  Relayed Relay(const std::string& message,
                DeviceExchangeFactory new_exchange = NewHttpExchange,
                size_t max_body = platform::HttpClient::kMaxBodySize) {
    Relayed relayed;
    try {
      RelayRequest(
          message, devices_, new_exchange,
          [&](const std::string& reply) { relayed.replies.push_back(reply); }, max_body);
    } catch (const std::exception& error) {
      relayed.failure = error.what();
    }
    return relayed;
  }

  platform::testing::HttpPeer device_;
  TDeviceTable devices_;
};

// By default the device answers with the path it was asked for, which shows how base and target
// were joined; "echo" returns the decoded content instead, so "aGk=" comes back as "hi". A missing
// id becomes ten spaces, and a 301 is passed on rather than followed. A targetUrl that is present
// but not a string gets a 500 reply, even for the closed device, so that check comes before any
// connection.
TEST_F(RequestRelayTest, AnsweredRequestsGiveOneReplyWithStatusAndBody) {
  ASSERT_NE(device_.Port(), 0);
  struct Case {
    const char* message;
    // A std::string rather than a C string because one expected body contains a zero byte, which
    // would end a C string early.
    std::string reply;
  } cases[] = {
      {R"({"requestId":"abc","deviceId":"dev","targetUrl":"a/b?x=1"})", "       abc200/a/b?x=1"},
      {R"({"deviceId":"dev","targetUrl":"p"})", "          200/p"},
      {R"({"requestId":42,"deviceId":"dev","targetUrl":"p"})", "        42200/p"},
      {R"({"requestId":"0123456789AB","deviceId":"dev"})", "0123456789AB200/"},
      {R"({"requestId":"r","deviceId":"DEV","targetUrl":"case"})", "         r200/case"},
      {R"({"requestId":"r","deviceId":"twice","targetUrl":"x"})", "         r200/first/x"},
      {R"({"requestId":"r","deviceId":"slash","targetUrl":"/x"})", "         r200/p//x"},
      {R"({"requestId":"r","deviceId":"slash"})", "         r200/p/"},
      {R"({"requestId":"r","deviceId":"dev","targetUrl":"echo","content":""})",
       "         r200/echo"},
      {R"({"requestId":"r","deviceId":"dev","targetUrl":"echo","content":"aGk="})",
       "         r200hi"},
      {R"({"requestId":"r","deviceId":"dev","targetUrl":"status/404/nope"})", "         r404nope"},
      {R"({"requestId":"r","deviceId":"dev","targetUrl":"status/301/moved"})",
       "         r301moved"},
      {R"({"requestId":"r","deviceId":"dev","targetUrl":"status/500/sorry"})",
       "         r500sorry"},
      {R"({"requestId":"r","deviceId":"dev","targetUrl":"bytes"})",
       "         r200\xC3\xA7\xC3\xA3\0\xC3\xBF"s},
      // The id comes back in UTF-8, padded by characters.
      {"{\"requestId\":\"\xC3\xA7\xC3\xA3\",\"deviceId\":\"dev\",\"targetUrl\":\"p\"}",
       "        \xC3\xA7\xC3\xA3"
       "200/p"},
      {R"({"requestId":"r","deviceId":"dev","targetUrl":5})", "         r500Invalid request id"},
      {R"({"requestId":"r","deviceId":"closed","targetUrl":null})",
       "         r500Invalid request id"},
      {R"({"requestId":"r","deviceId":"dev","targetUrl":["x"]})",
       "         r500Invalid request id"},
  };
  for (const Case& c : cases) {
    const Relayed relayed = Relay(c.message);
    EXPECT_EQ(relayed.failure, std::nullopt) << c.message;
    // Comparing the whole list also checks that exactly one reply was sent.
    EXPECT_EQ(relayed.replies, std::vector<std::string>{c.reply}) << c.message;
  }
}

// Ids beyond ASCII come back as the UTF-8 they were, padded by characters,
// and the device's action happens once; targets beyond ASCII reach the
// device percent-encoded as UTF-8.
TEST_F(RequestRelayTest, IdsAndTargetsBeyondAsciiSurviveAsUtf8) {
  ASSERT_NE(device_.Port(), 0);
  // Padding counts code points, not bytes: "café" has four characters in five bytes and gets six
  // spaces, and the emoji, four bytes long, gets nine. The last case shows dot segments resolved
  // in the path ("a/./b/../c" becomes "a/c") while "../y" in the query stays.
  struct Case {
    std::string message;
    std::string reply;
  } cases[] = {
      {R"({"requestId":"café","deviceId":"dev","targetUrl":"echo","content":"aGk="})",
       "      café200hi"},
      {R"({"requestId":"中","deviceId":"dev","targetUrl":"echo","content":"aGk="})",
       "         中200hi"},
      {R"({"requestId":"😀","deviceId":"dev","targetUrl":"echo","content":"aGk="})",
       "         😀200hi"},
      {R"({"requestId":"\u4e2d\ud83d\ude00","deviceId":"dev","targetUrl":"echo","content":"aGk="})",
       "        中😀200hi"},
      {R"({"requestId":"ãéíóúçãõâêôà","deviceId":"dev","targetUrl":"echo","content":"aGk="})",
       "ãéíóúçãõâêôà200hi"},
      {R"({"requestId":"r","deviceId":"api","targetUrl":"photo中.jpg"})",
       "         r200/api/photo%E4%B8%AD.jpg"},
      {R"({"requestId":"r","deviceId":"api","targetUrl":"a/./b/../c?x=../y"})",
       "         r200/api/a/c?x=../y"},
  };
  for (const Case& c : cases) {
    const Relayed relayed = Relay(c.message);
    EXPECT_EQ(relayed.failure, std::nullopt) << c.message;
    EXPECT_EQ(relayed.replies, std::vector<std::string>{c.reply}) << c.message;
  }
}

// A target that climbs above the device's base URL is refused like one that
// leaves its host: no reply, and the device is never asked.
TEST_F(RequestRelayTest, TargetsThatClimbAboveTheBaseUrlAreRefused) {
  // Counts the exchanges created. It must stay at zero, since a refusal has to come before the
  // device could act on the request.
  int asked = 0;
  const DeviceExchangeFactory counting = [&asked] {
    ++asked;
    return NewHttpExchange();
  };
  // Percent-encoded dots and slashes count like plain ones. In "a/../../b" the first ".." only
  // returns to the base and the second goes above it.
  for (const char* target : {"../../admin", "%2e%2e/admin", "%2E%2E/admin", "a/../../b", "..",
                             "..\\admin", "a%2f..%2f..%2fb", "./../x"}) {
    const Relayed relayed = Relay(
        std::string(R"({"requestId":"r","deviceId":"api","targetUrl":")") + target + "\"}",
        counting);
    EXPECT_NE(relayed.failure, std::nullopt) << target;
    EXPECT_TRUE(relayed.replies.empty()) << target;
  }
  EXPECT_EQ(asked, 0);
}

// An empty result and no result differ: "a/.." ends at the base itself and gives "", while
// "a/../.." goes one step higher and gives nothing. A final "." leaves its slash behind, so "a/."
// becomes "a/".
TEST(ResolveDotSegmentsTest, ResolvesOnlyThePathAndKeepsPlainTargetsAsTheyAre) {
  struct Case {
    const char* target;
    std::optional<std::string> resolved;
  } cases[] = {
      {"", ""},
      {"a/b?c=1#d", "a/b?c=1#d"},
      {"a\\b//c", "a\\b//c"},
      {"./a", "a"},
      {"a/.", "a/"},
      {"a/..", ""},
      {"a/%2E/b/%2e%2E/c", "a/c"},
      {"a/b/../../c?x=/../", "c?x=/../"},
      {"..", std::nullopt},
      {"a/../..", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveDotSegments(c.target), c.resolved) << c.target;
}

// A body over the cap ends the exchange while it arrives: a 502 reply, and
// the memory it took stays below four times the cap.
TEST_F(RequestRelayTest, ABodyOverTheCapIsAnswered502WithinBoundedMemory) {
  ASSERT_NE(device_.Port(), 0);
  // 16 MiB, or 16777216 bytes, the number expected in the reply text below.
  constexpr size_t kCap = size_t{16} << 20;
  // Reads one value in KiB from the process status; stol skips the blanks before the number and
  // stops at the unit. Gives -1 when the key is not there.
  const auto status_kib = [](const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with(key)) return std::stol(line.substr(std::strlen(key)));
    }
    return -1L;
  };
  // The temporary stream closes at the end of this statement, so the peak is reset before the next
  // line takes the starting size. Both must come before the relay runs.
  std::ofstream("/proc/self/clear_refs") << "5";  // peak = now
  const long before = status_kib("VmRSS:");
  const Relayed relayed =
      Relay(R"({"requestId":"r","deviceId":"dev","targetUrl":"chunked/100000000"})",
            NewHttpExchange, kCap);
  const long peak = status_kib("VmHWM:");
  ASSERT_EQ(relayed.replies.size(), 1u);
  EXPECT_EQ(relayed.replies[0],
            "         r502Device dev sent a body over the limit of 16777216 bytes");
  RecordProperty("peak_growth_kib", static_cast<int>(peak - before));
  // The limit is 4 * 16777216 / 1024 = 65536 KiB. Holding all 100000000 bytes would take about
  // 97656 KiB and fail.
  EXPECT_LT(peak - before, static_cast<long>(4 * kCap / 1024));
}

// Blank input is neither answered nor reported as an error, unlike text that is not JSON.
TEST_F(RequestRelayTest, EmptyAndBlankMessagesAreIgnored) {
  for (const char* message : {"", " ", "\r\n\t "}) {
    const Relayed relayed = Relay(message);
    EXPECT_EQ(relayed.failure, std::nullopt);
    EXPECT_TRUE(relayed.replies.empty());
  }
}

TEST_F(RequestRelayTest, RequestsThatCannotBeRelayedFailWithoutReply) {
  ASSERT_NE(device_.Port(), 0);
  // Some of these differ only slightly from requests that get a reply: a null id fails where a
  // missing one is sent back blank, and content of the wrong type throws where a wrong targetUrl
  // is answered with 500. The line break in the last target would otherwise end the request line
  // and begin a header.
  const char* messages[] = {
      "not json",
      R"({"requestId":"r","deviceId":"dev")",
      "[]",
      R"(["x"])",
      R"({"requestId":null,"deviceId":"dev"})",
      R"({"requestId":"r","deviceId":{"a":1}})",
      R"({"requestId":"r","deviceId":"dev","targetUrl":"echo","content":5})",
      R"({"requestId":"r","deviceId":"dev","targetUrl":"echo","content":"a*b="})",
      R"({"requestId":"r","deviceId":"nobody","targetUrl":"x"})",
      R"({"requestId":"r","deviceId":"secure","targetUrl":"x"})",
      R"({"requestId":"r","deviceId":"empty","targetUrl":"x"})",
      R"({"requestId":"r","deviceId":"dev","targetUrl":"x\r\nHost: evil"})",
  };
  for (const char* message : messages) {
    const Relayed relayed = Relay(message);
    EXPECT_NE(relayed.failure, std::nullopt) << message;
    EXPECT_TRUE(relayed.replies.empty()) << message;
  }
}

// A device that fails is answered by the bridge: 502 when it cannot be
// reached, drops the connection or sends too much, 504 when it runs out of
// time; the body names the device and says why, on one line.
TEST_F(RequestRelayTest, DeviceFailuresAreAnsweredWithAReasonNamingTheDevice) {
  ASSERT_NE(device_.Port(), 0);
  platform::HttpClient::Limits short_time;
  short_time.exchange_timeout = std::chrono::milliseconds(300);
  struct Case {
    const char* message;
    std::string reply_start;
    // The default lets only the timeout case name its own exchange, with the 300 ms limit.
    DeviceExchangeFactory new_exchange = NewHttpExchange;
  } cases[] = {
      {R"({"requestId":"r","deviceId":"closed","targetUrl":"x"})",
       "         r502Device closed could not be reached: "},
      {R"({"requestId":"r","deviceId":"dev","targetUrl":"drop"})",
       "         r502Device dev could not be reached: "},
      {R"({"requestId":"r","deviceId":"DEV","targetUrl":"sized/5000"})",
       "         r502Device dev sent a body over the limit of 4096 bytes"},
      {R"({"requestId":"r","deviceId":"dev","targetUrl":"chunked/50000"})",
       "         r502Device dev sent a body over the limit of 4096 bytes"},
      {R"({"requestId":"r","deviceId":"dev","targetUrl":"slow/5"})",
       "         r504Device dev did not answer in time: ", HttpExchangeFactory(short_time)},
  };
  for (const Case& c : cases) {
    // With a cap of 4096 bytes both the 5000 and the 50000 byte bodies are too large. The request
    // to "DEV" is answered as "dev", so the name comes from the device table, not from the
    // message.
    const Relayed relayed = Relay(c.message, c.new_exchange, 4096);
    EXPECT_EQ(relayed.failure, std::nullopt) << c.message;
    ASSERT_EQ(relayed.replies.size(), 1u) << c.message;
    // Only the start is compared, because the reason after the colon depends on the system.
    EXPECT_TRUE(relayed.replies[0].starts_with(c.reply_start)) << relayed.replies[0];
    EXPECT_EQ(relayed.replies[0].find('\n'), std::string::npos) << relayed.replies[0];
  }
}

// An error from the send callback reaches the caller as it is; it is not turned into a 502 reply,
// which would need the same connection.
TEST_F(RequestRelayTest, AFailingSendLeavesTheRelay) {
  const auto send = [](const std::string&) { throw std::runtime_error("connection lost"); };
  EXPECT_THROW(RelayRequest(R"({"deviceId":"dev"})", devices_, NewHttpExchange, send),
               std::runtime_error);
}

}  // namespace
}  // namespace halvern::app
