#include "platform/net/TcpTransport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/net/PlainIOHandler.h"
#include "platform/net/testing/ReaderProbe.h"
#include "platform/net/testing/TestSocket.h"
#include "platform/thread/StopSignal.h"
#include "testing/LoopbackSocket.h"

namespace halvern::platform {
namespace {

using namespace std::chrono_literals;

using testing::ConnectPendingTo;
using testing::ReaderProbe;
using testing::TestListener;
using testing::TestSocket;

void SendAll(const TestSocket& socket, const std::string& bytes) {
  ASSERT_TRUE(socket.Send(bytes));
}

class TcpTransportTest : public ::testing::Test {
 protected:
  // Connects the transport to the listener and accepts the peer's end.
  void Open() {
    transport_.host = "127.0.0.1";
    transport_.port = listener_.Port();
    transport_.on_connected = [this] { ++connected_events_; };
    transport_.on_disconnected = [this] { ++disconnected_events_; };
    transport_.Connect();
    peer_ = listener_.Accept();
    ASSERT_TRUE(peer_.Valid());
  }

  TestListener listener_;
  TcpTransport transport_;
  TestSocket peer_;
  int connected_events_ = 0;
  int disconnected_events_ = 0;
};

TEST_F(TcpTransportTest, ReadsLinesBytesAndBlocksFromOneStream) {
  Open();
  EXPECT_EQ(connected_events_, 1);
  EXPECT_TRUE(transport_.Connected());
  SendAll(peer_, "first\r\nsecond\n\r\nthird\rx\n\x81\x05" "abcde" "rest");
  EXPECT_EQ(transport_.ReadLn(5000), "first");
  EXPECT_EQ(transport_.ReadLn(5000), "second");
  EXPECT_EQ(transport_.ReadLn(5000), "");
  EXPECT_EQ(transport_.ReadLn(5000), "third\rx");  // only a CR right before LF is dropped
  EXPECT_EQ(transport_.ReadByte(), 0x81);
  EXPECT_EQ(transport_.ReadByte(), 0x05);
  char block[5];
  transport_.ReadBytes(block, sizeof block);
  EXPECT_EQ(std::string(block, 5), "abcde");
  transport_.DiscardInput();
  SendAll(peer_, "after\n");
  EXPECT_EQ(transport_.ReadLn(-1), "after");
}

TEST_F(TcpTransportTest, LargeBlockArrivesWhole) {
  Open();
  std::string big(3 * 1024 * 1024 + 5, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  std::thread writer([&] { SendAll(peer_, "x" + big); });
  EXPECT_EQ(transport_.ReadByte(), 'x');
  std::string got(big.size(), '\0');
  transport_.ReadBytes(got.data(), got.size());
  writer.join();
  EXPECT_EQ(got, big);
}

TEST_F(TcpTransportTest, WritesLinesAsSevenBitAscii) {
  Open();
  transport_.WriteLn("GET / HTTP/1.1");
  transport_.WriteLn("caf\xE9 \xC3\xA9");
  transport_.WriteLn("");
  transport_.Write("\x00\xFF", 2);
  EXPECT_EQ(peer_.ReceiveExactly(29), std::string("GET / HTTP/1.1\r\ncaf? ??\r\n\r\n\x00\xFF", 29));
}

// Larger than the socket's buffers (and a Winsock send's piece): it goes out
// in parts, each waiting for the peer to read.
TEST_F(TcpTransportTest, LargeWriteArrivesWhole) {
  Open();
  std::string big(3 * 1024 * 1024 + 3, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13);
  auto reader = std::async(std::launch::async, [&] { return peer_.ReceiveExactly(big.size()); });
  transport_.Write(big.data(), big.size());
  EXPECT_EQ(reader.get(), big);
}

struct LineLimitCase {
  size_t length;
  const char* ending;
  bool accepted;
};

class LineLimitTest : public TcpTransportTest, public ::testing::WithParamInterface<LineLimitCase> {};

TEST_P(LineLimitTest, LinesUpToTheLimitAreRead) {
  Open();
  const LineLimitCase& c = GetParam();
  const std::string line(c.length, 'a');
  // Unchecked: a refused line ends the connection while this is still sending.
  std::thread writer([&] { peer_.Send(line + c.ending); });
  if (c.accepted) {
    EXPECT_EQ(transport_.ReadLn(10000), line);
  } else {
    try {
      transport_.ReadLn(10000);
      ADD_FAILURE() << "a line of " << c.length << " bytes was read";
    } catch (const ETransportError& error) {
      EXPECT_EQ(error.Message(), "Line from 127.0.0.1:" + std::to_string(listener_.Port()) +
                                     " is longer than 65536 bytes");
    }
    transport_.Disconnect();
  }
  writer.join();
}

INSTANTIATE_TEST_SUITE_P(Lengths, LineLimitTest,
                         ::testing::Values(LineLimitCase{65536, "\r\n", true},
                                           LineLimitCase{65536, "\n", true},
                                           LineLimitCase{65537, "\n", false},
                                           LineLimitCase{65537, "\r\n", false},
                                           LineLimitCase{200000, "", false}));

TEST_F(TcpTransportTest, LineThatDoesNotCompleteInTimeFails) {
  Open();
  SendAll(peer_, "partial");
  try {
    transport_.ReadLn(200);
    ADD_FAILURE() << "ReadLn returned";
  } catch (const ETransportError& error) {
    EXPECT_EQ(error.Message(),
              "No complete line from 127.0.0.1:" + std::to_string(listener_.Port()) + " within 200 ms");
  }
  // The connection stays usable and the partial line stays buffered.
  EXPECT_TRUE(transport_.Connected());
  SendAll(peer_, " line\n");
  EXPECT_EQ(transport_.ReadLn(5000), "partial line");
}

TEST_F(TcpTransportTest, PeerCloseEndsReadsWithConnectionClosed) {
  Open();
  SendAll(peer_, "ab");
  peer_.Close();
  EXPECT_EQ(transport_.ReadByte(), 'a');
  EXPECT_EQ(transport_.ReadByte(), 'b');
  try {
    transport_.ReadByte();
    ADD_FAILURE() << "read past the end";
  } catch (const EConnectionClosed& error) {
    EXPECT_EQ(error.Message(), "Connection closed by 127.0.0.1:" + std::to_string(listener_.Port()));
  }
  EXPECT_FALSE(transport_.Connected());
  // Closing the handler that the read already found closed raises nothing.
  transport_.Disconnect();
  EXPECT_EQ(disconnected_events_, 0);
}

TEST_F(TcpTransportTest, DisconnectFromAnotherThreadUnblocksTheReader) {
  Open();
  ReaderProbe probe;
  auto reader = std::async(std::launch::async, [this, &probe] {
    probe.Enter();
    try {
      transport_.ReadByte();
      return std::string("read a byte");
    } catch (const ETransportError& error) {
      return error.Message();
    }
  });
  // The query on this thread neither takes bytes nor disturbs the reader.
  for (int i = 0; i < 1000 && reader.wait_for(0ms) != std::future_status::ready; ++i) {
    ASSERT_TRUE(transport_.Connected());
  }
  ASSERT_TRUE(probe.AwaitBlocked()) << "the reader never blocked";
  transport_.Disconnect();
  ASSERT_EQ(reader.wait_for(30s), std::future_status::ready) << "reader still blocked";
  EXPECT_EQ(reader.get(),
            "Connection to 127.0.0.1:" + std::to_string(listener_.Port()) + " was closed by this side");
  EXPECT_FALSE(transport_.Connected());
  EXPECT_EQ(disconnected_events_, 1);
  EXPECT_EQ(peer_.ReceiveExactly(1), "");  // the peer sees the end of the stream
  transport_.Disconnect();
  EXPECT_EQ(disconnected_events_, 1);
}

TEST_F(TcpTransportTest, ReconnectsAfterDisconnect) {
  Open();
  transport_.Disconnect();
  EXPECT_THROW(transport_.Write("x", 1), ETransportError);
  transport_.Connect();
  TestSocket second = listener_.Accept();
  transport_.WriteLn("again");
  EXPECT_EQ(second.ReceiveExactly(7), "again\r\n");
  EXPECT_EQ(connected_events_, 2);
}

TEST(TcpTransportConnectTest, RefusedConnectionNamesHostPortAndReason) {
  uint16_t port = 0;
  {
    TestListener closed;
    port = closed.Port();
  }
  TcpTransport transport;
  transport.host = "127.0.0.1";
  transport.port = port;
  try {
    transport.Connect();
    ADD_FAILURE() << "connected";
  } catch (const ETransportError& error) {
    EXPECT_EQ(error.Message(),
              "Cannot connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused");
  }
  EXPECT_FALSE(transport.Connected());
}

TEST(TcpTransportConnectTest, UnknownHostIsReported) {
  TcpTransport transport;
  transport.host = "no-such-host.invalid";
  transport.port = 80;
  try {
    transport.Connect();
    ADD_FAILURE() << "connected";
  } catch (const ETransportError& error) {
    EXPECT_EQ(error.Message().rfind("Cannot connect to no-such-host.invalid:80: host not found", 0), 0u)
        << error.Message();
  }
}

// A listener whose accept queue is full drops further connection requests,
// so the connect waits for its time limit.
TEST(TcpTransportConnectTest, UnansweredConnectGivesUpAfterItsLimit) {
  using halvern::testing::LoopbackSocket;
  LoopbackSocket full(LoopbackSocket::Mode::kFull);
  TcpTransport transport;
  transport.host = "127.0.0.1";
  transport.port = full.Port();
  transport.connect_timeout_ms = 500;
  try {
    transport.Connect();
    ADD_FAILURE() << "connected";
  } catch (const ETransportError& error) {
    EXPECT_EQ(error.Message(), "Cannot connect to 127.0.0.1:" + std::to_string(full.Port()) +
                                   ": no answer within 500 ms");
  }
}

// A peer that stops reading: once the buffers between the two are full, a
// write makes no progress and fails when the handler's stall bound has passed,
// instead of blocking its thread (and any lock it holds) for ever.
TEST(TcpTransportStallTest, WriteToAPeerThatStopsReadingFailsAfterTheStallBound) {
  TestListener listener;
  PlainIOHandler handler;
  EXPECT_EQ(handler.WriteStallTimeoutMs, IOHandler::kWriteStallTimeoutMs);
  handler.WriteStallTimeoutMs = 300;
  TcpTransport transport;  // after the handler, which it uses until it goes
  transport.SetIOHandler(&handler);
  transport.host = "127.0.0.1";
  transport.port = listener.Port();
  transport.Connect();
  const TestSocket peer = listener.Accept();  // never read from
  const std::string block(64 * 1024, 'x');
  std::string failure = "no failure after 1 GiB";
  try {
    for (int i = 0; i < 16 * 1024; ++i) transport.Write(block.data(), block.size());
  } catch (const EWriteStalled& error) {
    failure = error.Message();
  }
  EXPECT_EQ(failure, "The server at 127.0.0.1:" + std::to_string(listener.Port()) +
                         " stopped reading: nothing could be sent for 300 ms");
}

// The transport's Connect on a thread of its own, with a stop source.
class StoppableConnect {
 public:
  explicit StoppableConnect(TcpTransport& transport)
      : result_(std::async(std::launch::async, [&transport, token = stop_.Token()] {
          try {
            transport.Connect(token);
            return std::string("connected");
          } catch (const ETransportError& error) {
            return error.Message();
          }
        })) {}
  void Stop() { stop_.RequestStop(); }
  // What Connect ended with; "(still running)" when it did not end in 30 s.
  std::string Result() {
    if (result_.wait_for(30s) != std::future_status::ready) return "(still running)";
    return result_.get();
  }

 private:
  StopSource stop_;
  std::future<std::string> result_;
};

// The peer's accept queue is full, so the SYN goes unanswered: the stop,
// requested once the connect is waiting, ends the wait at once.
TEST(TcpTransportConnectTest, StopEndsAConnectThatWaitsForAnAnswer) {
  using halvern::testing::LoopbackSocket;
  LoopbackSocket full(LoopbackSocket::Mode::kFull);
  TcpTransport transport;
  transport.host = "127.0.0.1";
  transport.port = full.Port();
  transport.connect_timeout_ms = 600000;  // only the stop ends the wait
  StoppableConnect connect(transport);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!ConnectPendingTo(full.Port()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_TRUE(ConnectPendingTo(full.Port())) << "no connect waiting";
  connect.Stop();
  EXPECT_EQ(connect.Result(),
            "Connecting to 127.0.0.1:" + std::to_string(full.Port()) + " was given up");
  EXPECT_FALSE(transport.Connected());
}

// A stop that comes before Connect begins (even before its name lookup) is
// not missed: nothing reaches the listener.
TEST(TcpTransportConnectTest, StopBeforeConnectBeginsGivesUpAtOnce) {
  TestListener listener;
  TcpTransport transport;
  transport.host = "localhost";
  transport.port = listener.Port();
  StopSource stop;
  stop.RequestStop();
  try {
    transport.Connect(stop.Token());
    ADD_FAILURE() << "connected";
  } catch (const ETransportError& error) {
    EXPECT_EQ(error.Message(),
              "Connecting to localhost:" + std::to_string(listener.Port()) + " was given up");
  }
  EXPECT_FALSE(transport.Connected());
}

// A name (not an address) is looked up on the helper thread and connects.
TEST(TcpTransportConnectTest, NameIsLookedUpAndConnects) {
  TestListener listener;
  TcpTransport transport;
  transport.host = "localhost";
  transport.port = listener.Port();
  try {
    transport.Connect();
  } catch (const ETransportError& error) {
    GTEST_SKIP() << "localhost does not resolve to 127.0.0.1 here: " << error.Message();
  }
  EXPECT_TRUE(transport.Connected());
  EXPECT_TRUE(listener.Accept().Valid());
}

}  // namespace
}  // namespace halvern::platform
