#include "app/RelayEngine.h"

#include <gtest/gtest.h>

#include <new>

#include "app/testing/BridgeTest.h"
#include "platform/http/testing/HttpPeer.h"

namespace halvern::app {
namespace {

using namespace std::chrono_literals;
using testing::kLineWait;
using testing::Reconnection;
using testing::ReplyOf;
using testing::RunWhile;

// --- Devices that are slow, dead or busy ---------------------------------------

// A bridge with a device whose answers the test releases ("held"), a fast one
// ("cam1") and one that refuses connections ("closed").
class RelayEngineTest : public testing::BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_NE(fast_.Port(), 0);
    held_ = testing::StartHeldDevice();
    server_ = testing::StartBridgeServer();
  }
  void TearDown() override {
    if (held_) held_->WriteLine("RELEASE *");
  }

  void Start(const std::string& relay_section = "",
             DeviceExchangeFactory new_exchange = NewHttpExchange) {
    Create("[devices]\nheld=" + testing::BaseUrlOf(*held_) + "\ncam1=" + fast_.Url("") +
               "\nclosed=http://127.0.0.1:1\n[server]\naddress=127.0.0.1\nactive=1\n" +
               relay_section,
           std::move(new_exchange));
  }

  // Driver thread: the server's next line.
  std::string Next() { return server_->ReadLine(kLineWait).value_or("(none)"); }
  void Request(const std::string& id, const std::string& device, const std::string& target) {
    server_->WriteLine(R"(SEND {"requestId":")" + id + R"(","deviceId":")" + device +
                       R"(","targetUrl":")" + target + R"("})");
  }
  // Driver thread: waits until the held device holds `name`.
  void AwaitHeld(const std::string& name) {
    EXPECT_EQ(held_->ReadLine(kLineWait), "HELD " + name);
  }

  platform::testing::HttpPeer fast_;
  std::unique_ptr<testing::PeerProcess> held_;
  std::unique_ptr<testing::PeerProcess> server_;
};

TEST_F(RelayEngineTest, ASlowDeviceDoesNotDelayAnotherDevicesReply) {
  Start();
  std::vector<std::string> replies;
  RunWhile(application_, [&] {
    ASSERT_EQ(Next(), "OPEN /?devices=held,cam1,closed");
    Request("slow", "held", "hold/a");
    AwaitHeld("a");
    Request("fast", "cam1", "p");
    replies.push_back(ReplyOf(Next()));
    held_->WriteLine("RELEASE a");
    replies.push_back(ReplyOf(Next()));
  });
  EXPECT_EQ(replies, (std::vector<std::string>{"      fast200/p", "      slow200a"}));
}

TEST_F(RelayEngineTest, OneDevicesRepliesComeInTheOrderOfItsRequests) {
  Start();
  std::vector<std::string> replies;
  RunWhile(application_, [&] {
    ASSERT_EQ(Next(), "OPEN /?devices=held,cam1,closed");
    Request("1", "held", "hold/a");
    Request("2", "held", "hold/b");
    Request("3", "held", "at-once");
    AwaitHeld("a");
    held_->WriteLine("RELEASE a");
    AwaitHeld("b");  // asked only once a was answered
    held_->WriteLine("RELEASE b");
    for (int i = 0; i < 3; ++i) replies.push_back(ReplyOf(Next()));
  });
  EXPECT_EQ(replies, (std::vector<std::string>{"         1200a", "         2200b",
                                               "         3200/at-once"}));
}

// A device the table lacks (a typo, a device removed from the file) is
// answered 404 at once; a slow request in flight goes on and is answered on
// the same link: no reconnection.
TEST_F(RelayEngineTest, AnUnknownDeviceIsAnswered404WhileASlowRequestGoesOn) {
  Start();
  std::vector<std::string> lines;
  RunWhile(application_, [&] {
    ASSERT_EQ(Next(), "OPEN /?devices=held,cam1,closed");
    Request("slow", "held", "hold/a");
    AwaitHeld("a");
    Request("ghost", "ghostcam", "x");
    lines.push_back(Next());
    held_->WriteLine("RELEASE a");
    lines.push_back(Next());
  });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(ReplyOf(lines[0]), "     ghost404Unknown device 'ghostcam'");
  EXPECT_EQ(ReplyOf(lines[1]), "      slow200a");  // no CLOSED or OPEN between
}

TEST_F(RelayEngineTest, ARefusingDeviceIsAnswered502AndTheLinkStays) {
  Start();
  std::vector<std::string> lines;
  RunWhile(application_, [&] {
    ASSERT_EQ(Next(), "OPEN /?devices=held,cam1,closed");
    Request("r1", "closed", "x");
    lines.push_back(Next());
    Request("r2", "cam1", "y");
    lines.push_back(Next());
  });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(ReplyOf(lines[0]).starts_with(
      "        r1502Device closed could not be reached: "))
      << lines[0];
  EXPECT_EQ(ReplyOf(lines[1]), "        r2200/y");  // no CLOSED before it
}

TEST_F(RelayEngineTest, ADeviceOverTheTimeLimitIsAnswered504) {
  platform::HttpClient::Limits limits;
  limits.exchange_timeout = 1s;
  Start("", HttpExchangeFactory(limits));
  std::string reply;
  RunWhile(application_, [&] {
    ASSERT_EQ(Next(), "OPEN /?devices=held,cam1,closed");
    Request("late", "held", "hold/never");
    reply = ReplyOf(Next());
  });
  EXPECT_TRUE(reply.starts_with("      late504Device held did not answer in time: ")) << reply;
}

TEST_F(RelayEngineTest, TheThirtyThirdWaitingRequestIsAnswered503) {
  Start();
  std::string reply;
  RunWhile(application_, [&] {
    ASSERT_EQ(Next(), "OPEN /?devices=held,cam1,closed");
    Request("running", "held", "hold/a");
    AwaitHeld("a");
    for (int i = 0; i < 33; ++i) Request("w" + std::to_string(i), "held", "hold/w");
    reply = ReplyOf(Next());
  });
  EXPECT_EQ(reply, "       w32503Device held is busy: 32 requests are waiting for it");
}

// With one exchange at a time, one held request keeps the bridge busy.
TEST_F(RelayEngineTest, PingsAreAnsweredWhileEveryExchangeIsBusy) {
  Start("[relay]\nparallel=1\n");
  RunWhile(application_, [&] {
    ASSERT_EQ(Next(), "OPEN /?devices=held,cam1,closed");
    Request("a", "held", "hold/a");
    AwaitHeld("a");
    Request("b", "cam1", "x");  // waits for the only exchange
    server_->WriteLine("PING");
    EXPECT_EQ(Next(), "PONG");
  });
}

TEST_F(RelayEngineTest, AReplyWhoseLinkClosedIsNeverSentOnTheNextLink) {
  Start();
  std::vector<std::string> lines;
  RunWhile(application_, [&] {
    ASSERT_EQ(Next(), "OPEN /?devices=held,cam1,closed");
    Request("old", "held", "hold/a");
    AwaitHeld("a");
    server_->WriteLine("DROP");
    EXPECT_EQ(Reconnection(*server_),
              (std::vector<std::string>{"CLOSED", "OPEN /?devices=held,cam1,closed"}));
    // The same device: this exchange starts only after the old one ended,
    // so its reply comes after anything the old one could have sent.
    Request("new", "held", "at-once");
    held_->WriteLine("RELEASE a");
    lines.push_back(Next());
  });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(ReplyOf(lines[0]), "       new200/at-once");
}

// Fails as an exchange does that runs out of memory (near the body cap, for
// one) for targets holding "oom"; asks the device otherwise.
class OutOfMemoryExchange : public DeviceExchange {
 public:
  DeviceOutcome Exchange(const DeviceRequest& request) override {
    if (request.url.find("oom") != std::string::npos) throw std::bad_alloc();
    return http_->Exchange(request);
  }
  void Abort() override { http_->Abort(); }

 private:
  const std::unique_ptr<DeviceExchange> http_ = NewHttpExchange();
};

TEST_F(RelayEngineTest, AnExchangeThatRunsOutOfMemoryIsAnswered502AndTheBridgeCarriesOn) {
  Start("[relay]\nparallel=1\n", [] { return std::make_unique<OutOfMemoryExchange>(); });
  std::vector<std::string> replies;
  RunWhile(application_, [&] {
    ASSERT_EQ(Next(), "OPEN /?devices=held,cam1,closed");
    Request("a", "cam1", "oom");
    replies.push_back(ReplyOf(Next()));
    Request("b", "cam1", "after");
    replies.push_back(ReplyOf(Next()));
  });
  EXPECT_EQ(replies,
            (std::vector<std::string>{
                "         a502Device cam1 could not be reached: the exchange failed: std::bad_alloc",
                "         b200/after"}));
}

}  // namespace
}  // namespace halvern::app
