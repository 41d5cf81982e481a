#include "websocket/LinkLife.h"

#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace halvern {
namespace {

using Phase = LinkLife::Phase;

const char* Name(Phase phase) {
  switch (phase) {
    case Phase::kIdle:
      return "idle";
    case Phase::kAttempting:
      return "attempting";
    case Phase::kOpen:
      return "open";
    case Phase::kEnding:
      return "ending";
    case Phase::kClosing:
      return "closing";
  }
  return "?";
}

// Brings a fresh life to `phase` by the transitions the client makes.
void Reach(LinkLife& life, Phase phase) {
  if (phase == Phase::kIdle) return;
  life.BeginAttempt();
  if (phase == Phase::kAttempting) return;
  life.Open();
  if (phase == Phase::kEnding) life.EndReading(life.ReaderLink());
  if (phase == Phase::kClosing) life.BeginClose(1000);
}

struct Event {
  const char* name;
  std::function<void(LinkLife&)> apply;
};

const std::vector<Event>& Events() {
  static const std::vector<Event> events = {
      {"BeginAttempt", [](LinkLife& life) { life.BeginAttempt(); }},
      {"Open", [](LinkLife& life) { life.Open(); }},
      {"EndLink", [](LinkLife& life) { life.EndLink(); }},
      {"EndReadingOfItsReader", [](LinkLife& life) { life.EndReading(life.ReaderLink()); }},
      {"EndReadingOfAnEarlierReader",
       [](LinkLife& life) { life.EndReading(life.ReaderLink() - 1); }},
      {"RecordFailure", [](LinkLife& life) { life.RecordFailure(1008, "refused"); }},
      {"BeginClose", [](LinkLife& life) { life.BeginClose(1000); }},
  };
  return events;
}

// What follows each event in each phase. Open comes only after an attempt
// and EndReading of an earlier reader only once one was open: those cells
// are what the client never does, and say so.
struct Cell {
  Phase from;
  const char* event;
  Phase to;
};

const Cell kTable[] = {
    {Phase::kIdle, "BeginAttempt", Phase::kAttempting},
    {Phase::kIdle, "EndLink", Phase::kIdle},
    {Phase::kIdle, "RecordFailure", Phase::kIdle},
    {Phase::kAttempting, "BeginAttempt", Phase::kAttempting},
    {Phase::kAttempting, "Open", Phase::kOpen},
    {Phase::kAttempting, "EndLink", Phase::kAttempting},
    {Phase::kAttempting, "RecordFailure", Phase::kAttempting},
    {Phase::kAttempting, "BeginClose", Phase::kClosing},
    {Phase::kOpen, "BeginAttempt", Phase::kAttempting},
    {Phase::kOpen, "EndLink", Phase::kEnding},
    {Phase::kOpen, "EndReadingOfItsReader", Phase::kEnding},
    {Phase::kOpen, "EndReadingOfAnEarlierReader", Phase::kOpen},
    {Phase::kOpen, "RecordFailure", Phase::kEnding},
    {Phase::kOpen, "BeginClose", Phase::kClosing},
    {Phase::kEnding, "BeginAttempt", Phase::kAttempting},
    {Phase::kEnding, "EndLink", Phase::kEnding},
    {Phase::kEnding, "EndReadingOfItsReader", Phase::kEnding},
    {Phase::kEnding, "RecordFailure", Phase::kEnding},
    {Phase::kEnding, "BeginClose", Phase::kClosing},
    {Phase::kClosing, "BeginAttempt", Phase::kAttempting},
    {Phase::kClosing, "EndLink", Phase::kClosing},
    {Phase::kClosing, "EndReadingOfItsReader", Phase::kClosing},
    {Phase::kClosing, "RecordFailure", Phase::kClosing},
    {Phase::kClosing, "BeginClose", Phase::kClosing},
};

TEST(LinkLifeTest, EachEventInEachPhaseLeadsWhereTheTableSays) {
  for (const Cell& cell : kTable) {
    const Event* event = nullptr;
    for (const Event& candidate : Events()) {
      if (std::string(candidate.name) == cell.event) event = &candidate;
    }
    ASSERT_NE(event, nullptr) << cell.event;
    SCOPED_TRACE(std::string(Name(cell.from)) + " + " + cell.event);
    LinkLife life;
    Reach(life, cell.from);
    ASSERT_EQ(life.CurrentPhase(), cell.from);
    const uint64_t link = life.Link();
    event->apply(life);
    EXPECT_EQ(Name(life.CurrentPhase()), std::string(Name(cell.to)));
    // Only an open link is open, and only an attempt makes a new number.
    EXPECT_EQ(life.IsOpen(life.Link()), cell.to == Phase::kOpen);
    EXPECT_EQ(life.Link(), std::string(cell.event) == "BeginAttempt" ? link + 1 : link);
  }
}

// A new connection keeps nothing of the last one's end.
TEST(LinkLifeTest, AnAttemptForgetsWhatTheLastLinkLeftForItsEnd) {
  LinkLife life;
  Reach(life, Phase::kOpen);
  life.RecordFailure(1008, "refused");
  life.LeaveCloseFrame(1002, "broken");
  life.NoteSendFailure(std::make_exception_ptr(std::runtime_error("write")));
  life.CloseFrameSent();
  life.NoteTransportClosed();
  life.BeginAttempt();
  EXPECT_FALSE(life.RecordedFailure());
  EXPECT_FALSE(life.SendFailure());
  EXPECT_FALSE(life.CloseSent());
  EXPECT_FALSE(life.Closing());
  EXPECT_FALSE(life.TakeTransportClosed());
  const LinkLife::CloseFrame frame = life.BeginClose(1001);
  EXPECT_EQ(frame.status, 1001);
  EXPECT_EQ(frame.reason, "");
}

// The close frame carries what the reader or the server left, once; the
// first recorded failure and the first send failure count.
TEST(LinkLifeTest, TheEndCarriesTheFirstCauseOnce) {
  LinkLife life;
  Reach(life, Phase::kOpen);
  EXPECT_TRUE(life.RecordFailure(1008, "refused"));
  EXPECT_FALSE(life.RecordFailure(1007, "later"));
  ASSERT_TRUE(life.RecordedFailure());
  EXPECT_EQ(life.RecordedFailure()->status, 1008);
  EXPECT_EQ(life.RecordedFailure()->reason, "refused");

  const auto first = std::make_exception_ptr(std::runtime_error("first"));
  life.NoteSendFailure(first);
  life.NoteSendFailure(std::make_exception_ptr(std::runtime_error("second")));
  EXPECT_EQ(life.SendFailure(), first);

  life.LeaveCloseFrame(1008, "refused");
  const LinkLife::CloseFrame frame = life.BeginClose(1000);
  EXPECT_EQ(frame.status, 1008);
  EXPECT_EQ(frame.reason, "refused");
  EXPECT_EQ(life.BeginClose(1001).status, 1001) << "handed over once";
}

// An attempt runs until it is delivered or aborted, whichever comes first.
TEST(LinkLifeTest, AnAttemptEndsOnce) {
  LinkLife life;
  EXPECT_FALSE(life.EndAttempt());
  life.AttemptStarted();
  EXPECT_TRUE(life.Attempting());
  EXPECT_TRUE(life.EndAttempt());
  EXPECT_FALSE(life.EndAttempt());
  EXPECT_FALSE(life.Attempting());
}

// Other threads ask whether a link is open while the owner, under its lock,
// moves the life on: they see it open or not, never a torn number, and once
// its end has begun never open again.
TEST(LinkLifeTest, OtherThreadsSeeALinkOpenUntilItsEndBegins) {
  LinkLife life;
  std::mutex lock;
  std::atomic<bool> done{false};
  std::atomic<int> reopened{0};
  std::vector<std::thread> askers;
  for (int i = 0; i < 2; ++i) {
    askers.emplace_back([&] {
      while (!done) {
        const uint64_t link = life.Link();
        if (link == 0) continue;
        bool was_open = false;
        bool ended = false;
        for (int j = 0; j < 100; ++j) {
          const bool open = life.IsOpen(link);
          if (open && ended) ++reopened;
          if (open) was_open = true;
          if (!open && was_open) ended = true;
        }
      }
    });
  }
  for (int round = 0; round < 100000; ++round) {
    std::lock_guard guard(lock);
    life.BeginAttempt();
    life.Open();
    life.EndReading(life.ReaderLink());
    life.BeginClose(1000);
  }
  done = true;
  for (std::thread& asker : askers) asker.join();
  EXPECT_EQ(reopened, 0);
}

}  // namespace
}  // namespace halvern
