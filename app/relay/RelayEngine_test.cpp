#include "app/relay/RelayEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>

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
  void AwaitHeld(const std::string& name) { EXPECT_EQ(held_->ReadLine(kLineWait), "HELD " + name); }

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
  EXPECT_TRUE(ReplyOf(lines[0]).starts_with("        r1502Device closed could not be reached: "))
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
  EXPECT_EQ(
      replies,
      (std::vector<std::string>{
          "         a502Device cam1 could not be reached: the exchange failed: std::bad_alloc",
          "         b200/after"}));
}

// --- A worker's turn, the thread factory and the memory bound ------------------

// The link the engine replies on, as the test reads it: link kOpenLink is
// open, every frame sent on it is kept in order; once told to refuse, it
// takes no frame, as a link whose end began during the exchange.
class RecordedLink : public ReplyLink {
 public:
  static constexpr uint64_t kOpenLink = 1;

  bool IsOpen(uint64_t link) const override { return link == kOpenLink; }
  bool Send(uint64_t link, TextSource& frame) override {
    if (link != kOpenLink || refusing_) return false;
    std::string text = WholeText(frame);
    std::lock_guard lock(lock_);
    frames_.push_back(std::move(text));
    sent_.notify_all();
    return true;
  }

  // The next frame sent, waiting up to kLineWait; "(none)" when none came.
  std::string Next() {
    std::unique_lock lock(lock_);
    if (!sent_.wait_for(lock, kLineWait, [this] { return !frames_.empty(); })) return "(none)";
    std::string frame = std::move(frames_.front());
    frames_.pop_front();
    return frame;
  }

  void Refuse() { refusing_ = true; }

 private:
  std::atomic<bool> refusing_{false};
  std::mutex lock_;
  std::condition_variable sent_;
  std::deque<std::string> frames_;
};

// An engine on its own, replying on a RecordedLink, asking two real devices:
// "cam1" answers at once, "held" when the test releases it.
class RelayEngineTurnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(fast_.Port(), 0) << "the test device did not start";
    held_ = testing::StartHeldDevice();
  }
  void TearDown() override {
    if (engine_) engine_->Stop();
    if (held_) held_->WriteLine("RELEASE *");
  }

  RelayEngine& Start(RelaySettings relay, ThreadFactory start_thread = StartStdThread) {
    engine_ = std::make_unique<RelayEngine>(relay, NewHttpExchange, link_, std::move(start_thread));
    return *engine_;
  }

  // Submits a GET of `target` (or a POST of `body`) for `device` on the open link.
  void Request(const std::string& id, const std::string& device, const std::string& target,
               std::optional<std::string> body = std::nullopt) {
    const std::string base = device == "held" ? testing::BaseUrlOf(*held_) : fast_.Url("");
    engine_->Submit(
        RecordedLink::kOpenLink,
        RelayJob{id, device,
                 DeviceRequest{base + "/" + target, std::move(body), size_t{1} << 20, device, {}}});
  }
  // Waits until the held device holds `name` (a POST says POSTED first).
  void AwaitHeld(const std::string& name) {
    std::optional<std::string> line = held_->ReadLine(kLineWait);
    if (line && line->starts_with("POSTED ")) line = held_->ReadLine(kLineWait);
    EXPECT_EQ(line, "HELD " + name);
  }

  platform::testing::HttpPeer fast_;
  std::unique_ptr<testing::PeerProcess> held_;
  RecordedLink link_;
  std::unique_ptr<RelayEngine> engine_;
};

// Where a turn fails after the exchange: the reply builder, before the reply
// goes out (it is answered 502), or the outcome hook, once the reply is out
// (the reply stands, and the failure is told as not answered); running out
// of memory or raising anything else.
struct TurnFault {
  const char* name;
  bool in_reply_builder;
  std::exception_ptr failure;
  const char* said;
};

class RelayEngineTurnFaultTest : public RelayEngineTurnTest,
                                 public ::testing::WithParamInterface<TurnFault> {};

TEST_P(RelayEngineTurnFaultTest, AFailureAfterTheExchangeLosesNoReplyAndTheDeviceIsServedAfter) {
  const TurnFault& fault = GetParam();
  RelayEngine& engine = Start({.parallel = 1});
  std::atomic<int> failed_turns{0};
  const auto fail_for_boom = [&fault](const RelayJob& job) {
    if (job.id == "boom") std::rethrow_exception(fault.failure);
  };
  if (fault.in_reply_builder) {
    engine.DeviceReplyFrame = [fail_for_boom](const RelayJob& job, ReplyContent reply) {
      fail_for_boom(job);
      return ReplyFrameFor(job, std::move(reply));
    };
  } else {
    engine.OnOutcome = [fail_for_boom](const RelayRecord& record) { fail_for_boom(record.job); };
  }
  engine.OnFailedTurn = [&failed_turns](const RelayJob&, const std::exception_ptr&, bool replied) {
    if (replied) ++failed_turns;
  };
  Request("boom", "cam1", "first");
  Request("after", "cam1", "second");
  if (fault.in_reply_builder) {
    EXPECT_EQ(link_.Next(),
              std::string("      boom502Device cam1 could not be answered: the bridge failed: ") +
                  fault.said);
  } else {
    EXPECT_EQ(link_.Next(), "      boom200/first");
  }
  EXPECT_EQ(link_.Next(), "     after200/second");
  EXPECT_EQ(failed_turns, fault.in_reply_builder ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RelayEngineTurnFaultTest,
    ::testing::Values(TurnFault{"ReplyBuilderOutOfMemory", true,
                                std::make_exception_ptr(std::bad_alloc()), "std::bad_alloc"},
                      TurnFault{"ReplyBuilderRaisesAnything", true, std::make_exception_ptr(42),
                                "unknown failure"},
                      TurnFault{"OutcomeHookOutOfMemory", false,
                                std::make_exception_ptr(std::bad_alloc()), "std::bad_alloc"},
                      TurnFault{"OutcomeHookRaisesAnError", false,
                                std::make_exception_ptr(std::runtime_error("counter broke")),
                                "counter broke"}),
    [](const auto& info) { return std::string(info.param.name); });

// A reply is told as sent only once it went out: one the link refused is
// told as not sent, which the bridge logs without counting it.
TEST_F(RelayEngineTurnTest, AReplyIsToldAsSentOnlyOnceItWentOut) {
  RelayEngine& engine = Start({.parallel = 1});
  std::mutex lock;
  std::condition_variable told;
  std::vector<std::pair<std::string, bool>> outcomes;
  engine.OnOutcome = [&](const RelayRecord& record) {
    std::lock_guard guard(lock);
    outcomes.emplace_back(record.job.id, record.sent);
    told.notify_all();
  };
  Request("first", "cam1", "a");
  EXPECT_EQ(link_.Next(), "     first200/a");
  link_.Refuse();
  Request("second", "cam1", "b");
  std::unique_lock guard(lock);
  ASSERT_TRUE(told.wait_for(guard, kLineWait, [&] { return outcomes.size() == 2; }));
  EXPECT_EQ(outcomes,
            (std::vector<std::pair<std::string, bool>>{{"first", true}, {"second", false}}));
}

// Starts threads as std::thread does until told to refuse, then raises what
// std::thread raises when the system has no thread to give.
class RefusingThreads {
 public:
  ThreadFactory Factory() {
    return [this](std::function<void()> work) {
      if (refuse_) throw std::system_error(EAGAIN, std::generic_category(), "no thread for you");
      return std::thread(std::move(work));
    };
  }
  void Refuse(bool refuse) { refuse_ = refuse; }

 private:
  std::atomic<bool> refuse_{false};
};

constexpr std::string_view kNoWorker =
    "503Device cam1 is not asked: no worker could be started: no thread for you: ";

// Each request that finds no worker is answered at once, none is left
// queued for a worker that never came, and the device is served as soon as a
// worker can start.
TEST_F(RelayEngineTurnTest, AWorkerThatCannotStartAnswers503AndTheDeviceIsServedAfter) {
  RefusingThreads threads;
  Start({.parallel = 2}, threads.Factory());
  threads.Refuse(true);
  for (const std::string id : {"a", "b"}) {
    Request(id, "cam1", id);
    const std::string refused = link_.Next();
    EXPECT_TRUE(refused.starts_with("         " + id + std::string(kNoWorker))) << refused;
  }
  threads.Refuse(false);
  Request("c", "cam1", "c");
  EXPECT_EQ(link_.Next(), "         c200/c");
}

// Requests held, waiting or running, count for all devices together: one
// that would pass the bound is answered 503 at once, and the bytes are free
// again once their requests are answered.
TEST_F(RelayEngineTurnTest, ARequestThatWouldPassTheMemoryBoundIsAnswered503AtOnce) {
  constexpr size_t kBound = RelaySettings::kMinMaxWaitingBytes;
  const std::string body(kBound / 3, 'b');
  Start({.parallel = 2, .max_waiting_bytes = kBound});
  Request("run", "held", "hold/a", body);
  AwaitHeld("a");
  Request("w1", "held", "hold/w", body);
  Request("over", "cam1", "x", body);  // another device: the bound is the bridge's
  EXPECT_EQ(link_.Next(),
            "      over503Device cam1 is not asked: the bridge holds its limit of 1048576 "
            "bytes of waiting requests");
  Request("small", "cam1", "small");
  EXPECT_EQ(link_.Next(), "     small200/small");
  held_->WriteLine("RELEASE *");
  EXPECT_EQ(link_.Next(), "       run200a");
  EXPECT_EQ(link_.Next(), "        w1200w");
  Request("again", "held", "hold/z", body);
  EXPECT_EQ(link_.Next(), "     again200z");
}

}  // namespace
}  // namespace halvern::app
