// The transport's contract on Winsock, against peers the test opens with
// Winsock itself (listeners inside this process are real TCP peers): the
// same cases as TcpTransport_test.cpp, whose fixtures use POSIX sockets and
// the Linux kernel's view of threads and connections.
#include "platform/net/TcpTransport.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <semaphore>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/PlainIOHandler.h"
#include "platform/net/detail/Socket.h"
#include "platform/net/win/Overlapped.h"

namespace halvern::platform {
namespace {

using namespace std::chrono_literals;

// A socket closed with its owner.
class Socket {
 public:
  explicit Socket(SOCKET socket = INVALID_SOCKET) : socket_(socket) {}
  ~Socket() { Reset(); }
  Socket(Socket&& other) noexcept : socket_(std::exchange(other.socket_, INVALID_SOCKET)) {}
  Socket& operator=(Socket&& other) noexcept {
    Reset();
    socket_ = std::exchange(other.socket_, INVALID_SOCKET);
    return *this;
  }
  SOCKET get() const { return socket_; }
  bool valid() const { return socket_ != INVALID_SOCKET; }
  void Reset() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }

 private:
  SOCKET socket_;
};

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// A listening TCP socket on 127.0.0.1, port chosen by the system. With a
// backlog of 0 and `filled`, one connection of its own takes the accept
// queue, so that further connection requests go unanswered.
class Listener {
 public:
  explicit Listener(int backlog = 8, bool filled = false) {
    detail::StartSockets();
    socket_ = Socket(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in address = Loopback(0);
    int length = sizeof address;
    if (::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(socket_.get(), backlog) != 0 ||
        ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    if (filled) {
      filler_ = Socket(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
      if (::connect(filler_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
        throw std::runtime_error("cannot fill the accept queue");
      }
    }
  }
  uint16_t Port() const { return port_; }
  // The accepted end never waits more than 30 s for data, so a broken
  // transport fails the test instead of hanging it.
  Socket Accept() {
    Socket peer(::accept(socket_.get(), nullptr, nullptr));
    const DWORD limit_ms = 30000;
    setsockopt(peer.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit_ms),
               sizeof limit_ms);
    return peer;
  }

 private:
  Socket socket_;
  Socket filler_;
  uint16_t port_ = 0;
};

void SendAll(const Socket& socket, const std::string& bytes) {
  ASSERT_EQ(::send(socket.get(), bytes.data(), static_cast<int>(bytes.size()), 0),
            static_cast<int>(bytes.size()));
}

std::string ReceiveExactly(const Socket& socket, size_t size) {
  std::string bytes(size, '\0');
  size_t got = 0;
  while (got < size) {
    const int n = ::recv(socket.get(), bytes.data() + got, static_cast<int>(size - got), 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

// Released each time a thread's wait for input has begun.
std::counting_semaphore<> input_waits(0);

class TcpTransportTest : public ::testing::Test {
 protected:
  void Open() {
    transport_.Host = "127.0.0.1";
    transport_.Port = listener_.Port();
    transport_.OnConnected = [this] { ++connected_events_; };
    transport_.OnDisconnected = [this] { ++disconnected_events_; };
    transport_.Connect();
    peer_ = listener_.Accept();
    ASSERT_TRUE(peer_.valid());
  }
  std::string Peer() const { return "127.0.0.1:" + std::to_string(listener_.Port()); }

  Listener listener_;
  TcpTransport transport_;
  Socket peer_;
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
  EXPECT_EQ(transport_.ReadLn(5000), "third\rx");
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

TEST_F(TcpTransportTest, WritesLinesAsSevenBitAsciiAndLargeBlocksWhole) {
  Open();
  transport_.WriteLn("GET / HTTP/1.1");
  transport_.WriteLn("caf\xE9 \xC3\xA9");
  transport_.WriteLn("");
  transport_.Write("\x00\xFF", 2);
  EXPECT_EQ(ReceiveExactly(peer_, 29), std::string("GET / HTTP/1.1\r\ncaf? ??\r\n\r\n\x00\xFF", 29));
  // Larger than a send piece and the socket's buffers: it goes out in pieces.
  std::string big(1024 * 1024 + 3, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13);
  auto reader = std::async(std::launch::async, [&] { return ReceiveExactly(peer_, big.size()); });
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
  std::thread writer([&] {
    const std::string bytes = line + c.ending;
    ::send(peer_.get(), bytes.data(), static_cast<int>(bytes.size()), 0);
  });
  if (c.accepted) {
    EXPECT_EQ(transport_.ReadLn(10000), line);
  } else {
    try {
      transport_.ReadLn(10000);
      ADD_FAILURE() << "a line of " << c.length << " bytes was read";
    } catch (const ETransportError& error) {
      EXPECT_EQ(error.Message(), "Line from " + Peer() + " is longer than 65536 bytes");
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
    EXPECT_EQ(error.Message(), "No complete line from " + Peer() + " within 200 ms");
  }
  EXPECT_TRUE(transport_.Connected());
  SendAll(peer_, " line\n");
  EXPECT_EQ(transport_.ReadLn(5000), "partial line");
}

TEST_F(TcpTransportTest, PeerCloseEndsReadsWithConnectionClosed) {
  Open();
  SendAll(peer_, "ab");
  ::shutdown(peer_.get(), SD_SEND);
  EXPECT_EQ(transport_.ReadByte(), 'a');
  EXPECT_EQ(transport_.ReadByte(), 'b');
  try {
    transport_.ReadByte();
    ADD_FAILURE() << "read past the end";
  } catch (const EConnectionClosed& error) {
    EXPECT_EQ(error.Message(), "Connection closed by " + Peer());
  }
  EXPECT_FALSE(transport_.Connected());
  transport_.Disconnect();
  EXPECT_EQ(disconnected_events_, 0);
}

// The hook fires once the reader's wait has begun: from then on, only the
// Disconnect can end it (nothing is sent), so its message proves the wake.
TEST_F(TcpTransportTest, DisconnectFromAnotherThreadUnblocksTheReader) {
  Open();
  detail::SetInputWaitHook([] { input_waits.release(); });
  auto reader = std::async(std::launch::async, [this] {
    try {
      transport_.ReadByte();
      return std::string("read a byte");
    } catch (const ETransportError& error) {
      return error.Message();
    }
  });
  const bool waiting = input_waits.try_acquire_for(30s);
  detail::SetInputWaitHook(nullptr);
  ASSERT_TRUE(waiting) << "the reader never blocked";
  EXPECT_TRUE(transport_.Connected());
  transport_.Disconnect();
  ASSERT_EQ(reader.wait_for(30s), std::future_status::ready) << "reader still blocked";
  EXPECT_EQ(reader.get(), "Connection to " + Peer() + " was closed by this side");
  EXPECT_FALSE(transport_.Connected());
  EXPECT_EQ(disconnected_events_, 1);
  EXPECT_EQ(ReceiveExactly(peer_, 1), "");  // the peer sees the end of the stream
  transport_.Disconnect();
  EXPECT_EQ(disconnected_events_, 1);
}

TEST_F(TcpTransportTest, ReconnectsAfterDisconnect) {
  Open();
  transport_.Disconnect();
  EXPECT_THROW(transport_.Write("x", 1), ETransportError);
  transport_.Connect();
  Socket second = listener_.Accept();
  transport_.WriteLn("again");
  EXPECT_EQ(ReceiveExactly(second, 7), "again\r\n");
  EXPECT_EQ(connected_events_, 2);
}

TEST(TcpTransportConnectTest, RefusedConnectionNamesHostPortAndReason) {
  uint16_t port = 0;
  {
    Listener closed;
    port = closed.Port();
  }
  TcpTransport transport;
  transport.Host = "127.0.0.1";
  transport.Port = port;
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
  transport.Host = "no-such-host.invalid";
  transport.Port = 80;
  try {
    transport.Connect();
    ADD_FAILURE() << "connected";
  } catch (const ETransportError& error) {
    EXPECT_EQ(error.Message().rfind("Cannot connect to no-such-host.invalid:80: host not found", 0), 0u)
        << error.Message();
  }
}

TEST(TcpTransportConnectTest, UnansweredConnectGivesUpAfterItsLimit) {
  Listener full(0, true);
  TcpTransport transport;
  transport.Host = "127.0.0.1";
  transport.Port = full.Port();
  transport.ConnectTimeoutMs = 500;
  try {
    transport.Connect();
    ADD_FAILURE() << "connected";
  } catch (const ETransportError& error) {
    EXPECT_EQ(error.Message(), "Cannot connect to 127.0.0.1:" + std::to_string(full.Port()) +
                                   ": no answer within 500 ms");
  }
}

TEST(TcpTransportStallTest, WriteToAPeerThatStopsReadingFailsAfterTheStallBound) {
  Listener listener;
  PlainIOHandler handler;
  EXPECT_EQ(handler.WriteStallTimeoutMs, IOHandler::kWriteStallTimeoutMs);
  handler.WriteStallTimeoutMs = 300;
  TcpTransport transport;  // after the handler, which it uses until it goes
  transport.SetIOHandler(&handler);
  transport.Host = "127.0.0.1";
  transport.Port = listener.Port();
  transport.Connect();
  const Socket peer = listener.Accept();  // never read from
  const std::string block(64 * 1024, 'x');
  std::string failure = "no failure after 1 GiB";
  try {
    for (int i = 0; i < 16 * 1024; ++i) transport.Write(block.data(), block.size());
  } catch (const ETransportError& error) {
    failure = error.Message();
  }
  EXPECT_EQ(failure,
            "Writing to 127.0.0.1:" + std::to_string(listener.Port()) + " stalled for 300 ms");
}

// Whether a connect from this machine to `port` on loopback waits for an
// answer to its SYN, as the system's TCP table shows it.
bool ConnectPendingTo(uint16_t port) {
  ULONG size = 0;
  GetTcpTable(nullptr, &size, FALSE);
  std::vector<char> buffer(size + 1024);
  size = static_cast<ULONG>(buffer.size());
  auto* table = reinterpret_cast<MIB_TCPTABLE*>(buffer.data());
  if (GetTcpTable(table, &size, FALSE) != NO_ERROR) return false;
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW& row = table->table[i];
    if (row.dwState == MIB_TCP_STATE_SYN_SENT && ntohs(static_cast<u_short>(row.dwRemotePort)) == port) {
      return true;
    }
  }
  return false;
}

class StoppableConnect {
 public:
  explicit StoppableConnect(TcpTransport& transport)
      : result_(std::async(std::launch::async, [&transport, token = stop_.get_token()] {
          try {
            transport.Connect(token);
            return std::string("connected");
          } catch (const ETransportError& error) {
            return error.Message();
          }
        })) {}
  void Stop() { stop_.request_stop(); }
  std::string Result() {
    if (result_.wait_for(30s) != std::future_status::ready) return "(still running)";
    return result_.get();
  }

 private:
  std::stop_source stop_;
  std::future<std::string> result_;
};

TEST(TcpTransportConnectTest, StopEndsAConnectThatWaitsForAnAnswer) {
  Listener full(0, true);
  TcpTransport transport;
  transport.Host = "127.0.0.1";
  transport.Port = full.Port();
  transport.ConnectTimeoutMs = 600000;  // only the stop ends the wait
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

TEST(TcpTransportConnectTest, StopBeforeConnectBeginsGivesUpAtOnce) {
  Listener listener;
  TcpTransport transport;
  transport.Host = "localhost";
  transport.Port = listener.Port();
  std::stop_source stop;
  stop.request_stop();
  try {
    transport.Connect(stop.get_token());
    ADD_FAILURE() << "connected";
  } catch (const ETransportError& error) {
    EXPECT_EQ(error.Message(),
              "Connecting to localhost:" + std::to_string(listener.Port()) + " was given up");
  }
  EXPECT_FALSE(transport.Connected());
}

TEST(TcpTransportConnectTest, NameIsLookedUpAndConnects) {
  Listener listener;
  TcpTransport transport;
  transport.Host = "localhost";
  transport.Port = listener.Port();
  try {
    transport.Connect();
  } catch (const ETransportError& error) {
    GTEST_SKIP() << "localhost does not resolve to 127.0.0.1 here: " << error.Message();
  }
  EXPECT_TRUE(transport.Connected());
  EXPECT_TRUE(listener.Accept().valid());
}

}  // namespace
}  // namespace halvern::platform
