#include "websocket/WebSocketClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/PeerText.h"
#include "platform/net/PlainIOHandler.h"
#include "platform/net/testing/TestCertificates.h"
#include "platform/thread/MainThread.h"
#include "testing/PeerProcess.h"

namespace halvern {
namespace {

using namespace std::chrono_literals;
using platform::MainThread;
using testing::PeerProcess;

// What the client's events delivered, in order, and whether every one of
// them ran on the main thread.
struct Events {
  std::vector<std::string> data;
  std::vector<std::string> lines;
  std::vector<std::string> pings;
  std::vector<std::string> errors;
  std::vector<const std::exception*> error_objects;
  std::vector<std::string> order;
  int disconnected = 0;
  bool all_on_main = true;

  void Note(const std::string& what) {
    all_on_main = all_on_main && MainThread::IsCurrent();
    order.push_back(what);
  }
};

void Wire(TSimpleWebSocketClient& client, Events& events) {
  client.onDataEvent = [&events](TSimpleWebSocketClient&, const std::string& text) {
    events.Note("data");
    events.data.push_back(text);
  };
  client.onConnectionDataEvent = [&events](TSimpleWebSocketClient&, const std::string& line) {
    events.Note("line");
    events.lines.push_back(line);
  };
  client.onPing = [&events](TSimpleWebSocketClient&, const std::string& payload) {
    events.Note("ping");
    events.pings.push_back(payload);
  };
  client.onError = [&events](TSimpleWebSocketClient&, const std::exception& error) {
    events.Note("error");
    events.errors.push_back(MessageOf(error));
    events.error_objects.push_back(&error);
  };
  client.OnDisconnected = [&events](TSimpleWebSocketClient&) {
    events.Note("disconnected");
    ++events.disconnected;
  };
}

// Serves the reader thread's hand-overs until `done`, within a generous bound.
bool ServeFor(const std::function<bool()>& done, std::chrono::seconds bound = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    MainThread::WaitAndServe(10ms);
  }
  return true;
}

std::string Url(const PeerProcess& peer, const std::string& path, const char* scheme = "ws",
                const char* host = "127.0.0.1") {
  return std::string(scheme) + "://" + host + ":" + std::to_string(peer.Port()) + path;
}

class WebSocketClientTest : public ::testing::Test {
 protected:
  void SetUp() override { MainThread::Adopt(); }

  // The library server (websockets) and the scripted raw peer, started on
  // first use and stopped with the test.
  PeerProcess& Library() {
    if (!library_) {
      library_ = std::make_unique<PeerProcess>(
          PeerProcess::Python("websocket/testing/websocket_peer.py"));
    }
    return *library_;
  }
  PeerProcess& Raw() {
    if (!raw_) {
      raw_ = std::make_unique<PeerProcess>(PeerProcess::Python("websocket/testing/raw_peer.py"));
    }
    return *raw_;
  }

  void ConnectTo(const std::string& url) {
    Wire(client_, events_);
    client_.Connect(url);
  }

  Events events_;
  std::unique_ptr<PeerProcess> library_;
  std::unique_ptr<PeerProcess> raw_;
  TSimpleWebSocketClient client_;  // destroyed before the peers
};

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

TEST_F(WebSocketClientTest, HandshakeRequestReachesTheServerAsWritten) {
  ConnectTo(Url(Library(), "/headers?devices=a,b"));
  ASSERT_TRUE(ServeFor([&] { return events_.data.size() == 1; }));
  const std::vector<std::string> request = SplitLines(events_.data[0]);
  ASSERT_EQ(request.size(), 7u) << events_.data[0];
  EXPECT_EQ(request[0], "GET /headers?devices=a,b HTTP/1.1");
  EXPECT_EQ(request[1], "Host: 127.0.0.1:" + std::to_string(Library().Port()));
  EXPECT_EQ(request[2], "User-Agent: Korrin WebSocket Simple Client");
  EXPECT_EQ(request[3], "Connection: keep-alive, Upgrade");
  EXPECT_EQ(request[4], "Upgrade: WebSocket");
  EXPECT_EQ(request[5], "Sec-WebSocket-Version: 13");
  ASSERT_EQ(request[6].size(), std::string("Sec-WebSocket-Key: ").size() + 24);
  EXPECT_EQ(events_.lines.front(), "HTTP/1.1 101 Switching Protocols");
  EXPECT_TRUE(client_.Connected());

  // A second Connect closes the first connection and sends a new key.
  client_.Connect(Url(Library(), "/headers"));
  ASSERT_TRUE(ServeFor([&] { return events_.data.size() == 2; }));
  EXPECT_EQ(events_.disconnected, 1);
  EXPECT_NE(SplitLines(events_.data[1]).back(), request[6]);
  EXPECT_TRUE(events_.all_on_main);
}

struct AnswerCase {
  const char* path;
  const char* error;  // null when the handshake succeeds
  bool websocket_error;
  size_t lines;
};

class HandshakeAnswers : public WebSocketClientTest,
                         public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(HandshakeAnswers, AcceptedOrRefusedWithTheirMessage) {
  const AnswerCase& c = GetParam();
  Wire(client_, events_);
  client_.HandshakeTimeoutMs = 500;
  if (c.error == nullptr) {
    client_.Connect(Url(Raw(), c.path));
    EXPECT_TRUE(client_.Connected());
    EXPECT_EQ(events_.lines.size(), c.lines);
    return;
  }
  try {
    client_.Connect(Url(Raw(), c.path));
    ADD_FAILURE() << "Connect succeeded";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), c.error);
    EXPECT_EQ(dynamic_cast<const ESimpleWebSocketError*>(&error) != nullptr, c.websocket_error);
  }
  EXPECT_FALSE(client_.Connected());
  EXPECT_EQ(events_.disconnected, 1);
  EXPECT_EQ(events_.lines.size(), c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Raw, HandshakeAnswers,
    ::testing::Values(
        AnswerCase{"/ok", nullptr, false, 4},
        AnswerCase{"/no-accept", "Unexpected return key on Sec-WebSocket-Accept in handshake",
                   false, 3},
        AnswerCase{"/http10", nullptr, false, 4},
        AnswerCase{"/endless", "The WebSocket handshake answer exceeds 65536 bytes or 100 lines",
                   true, 65},
        AnswerCase{"/forbidden", " 403 Forbidden", false, 1},
        AnswerCase{"/keep-alive",
                   "URL is not from an valid websocket server, not a valid response header found",
                   true, 4},
        AnswerCase{"/wrong-accept", "Unexpected return key on Sec-WebSocket-Accept in handshake",
                   false, 4},
        AnswerCase{"/empty-answer", "List index out of bounds (0)", false, 0},
        AnswerCase{"/mid-handshake",
                   "Connection closed by the server during the WebSocket handshake", true, 1},
        AnswerCase{"/never", "No complete WebSocket handshake answer within 500 ms", true, 0}),
    [](const auto& info) {
      std::string name = info.param.path + 1;
      std::erase(name, '-');
      return name;
    });

TEST_F(WebSocketClientTest, BytesAfterTheAnswerAreTheFirstFrame) {
  ConnectTo(Url(Raw(), "/ok"));
  ASSERT_TRUE(ServeFor([&] { return events_.data.size() == 1; }));
  EXPECT_EQ(events_.data[0], "first");
}

TEST_F(WebSocketClientTest, RefusedBeforeAnyConnectionAttempt) {
  bool connected = false;
  client_.OnConnected = [&](TSimpleWebSocketClient&) { connected = true; };
  try {
    client_.Connect("wss://127.0.0.1:1/ws");
    ADD_FAILURE();
  } catch (const ESimpleWebSocketError& error) {
    EXPECT_EQ(error.Message(), "Please, inform a TIdSSLIOHandlerSocketOpenSSL descendant");
  }
  // The port is read as every server port of the program: decimal digits
  // alone, 1 to 65535.
  struct PortCase {
    const char* port;
    const char* message;
  };
  for (const PortCase& refused : {
           PortCase{"7a", "'7a' is not a valid integer value"},
           PortCase{"+80", "'+80' is not a valid integer value"},
           PortCase{"-1", "'-1' is not a valid integer value"},
           PortCase{"0", "Port 0 of the URL is out of range"},
           PortCase{"65536", "Port 65536 of the URL is out of range"},
           PortCase{"000080", "Port 000080 of the URL is out of range"},
       }) {
    try {
      client_.Connect(std::string("ws://127.0.0.1:") + refused.port + "/");
      ADD_FAILURE() << refused.port;
    } catch (const Exception& error) {
      EXPECT_EQ(error.Message(), refused.message);
    }
  }
  EXPECT_FALSE(connected);
}

class TextRoundTrip : public WebSocketClientTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(TextRoundTrip, EchoedTextComesBackUnchanged) {
  std::string text(GetParam(), '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  ConnectTo(Url(Library(), "/echo"));
  client_.Send(text);
  client_.Send("end");
  ASSERT_TRUE(ServeFor([&] { return !events_.data.empty() && events_.data.back() == "end"; }));
  // An empty message raises no event.
  const std::vector<std::string> expected =
      text.empty() ? std::vector<std::string>{"end"} : std::vector<std::string>{text, "end"};
  EXPECT_EQ(events_.data, expected);
  EXPECT_TRUE(events_.errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Lengths, TextRoundTrip,
                         ::testing::Values(0, 125, 126, 65535, 65536, 3 * 1024 * 1024 + 7));

TEST_F(WebSocketClientTest, PingIsAnsweredWithItsPayloadBeforeOnPing) {
  ConnectTo(Url(Library(), "/ping?hi"));
  ASSERT_TRUE(ServeFor([&] { return events_.data.size() == 1; }));
  EXPECT_EQ(events_.pings, std::vector<std::string>{"hi"});
  // The server sends this only after the pong with the same payload came.
  EXPECT_EQ(events_.data[0], "pong received");
  const std::vector<std::string> tail(events_.order.end() - 2, events_.order.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"ping", "data"}));
}

struct EchoCase {
  const char* path;
  const char* answer;
};

class ServerCloseFrames : public WebSocketClientTest,
                          public ::testing::WithParamInterface<EchoCase> {};

// The answer to the server's close frame echoes its status.
TEST_P(ServerCloseFrames, AreAnsweredWithTheirStatusAndDisconnect) {
  ConnectTo(Url(Library(), GetParam().path));
  ASSERT_TRUE(ServeFor([&] { return events_.disconnected == 1; }));
  EXPECT_EQ(Library().ReadLine(30s), std::string("client close ") + GetParam().answer);
  EXPECT_FALSE(client_.Connected());
  EXPECT_TRUE(events_.errors.empty());
  EXPECT_TRUE(events_.all_on_main);
}

INSTANTIATE_TEST_SUITE_P(Library, ServerCloseFrames,
                         ::testing::Values(EchoCase{"/close", "1000"},
                                           EchoCase{"/close?1001", "1001"},
                                           EchoCase{"/close?4000", "4000"}),
                         [](const auto& info) {
                           const std::string path = info.param.path;
                           return "Status" + (path == "/close" ? "1000" : path.substr(7));
                         });

// No library server sends an empty close frame: answered with 1000.
TEST_F(WebSocketClientTest, EmptyServerCloseFrameIsAnsweredWith1000) {
  ConnectTo(Url(Raw(), "/script?8800"));
  ASSERT_TRUE(ServeFor([&] { return events_.disconnected == 1; }));
  EXPECT_EQ(Raw().ReadLine(30s), "client close 1000");
  EXPECT_EQ(Raw().ReadLine(30s), "eof");
  EXPECT_TRUE(events_.errors.empty());
}

TEST_F(WebSocketClientTest, CloseFrameOfAServerThatStaysConnected) {
  ConnectTo(Url(Raw(), "/close-open"));
  ASSERT_TRUE(ServeFor([&] { return events_.disconnected == 1; }));
  EXPECT_EQ(Raw().ReadLine(30s), "client close 8882");  // a close frame with a status
  EXPECT_EQ(Raw().ReadLine(30s), "eof");
  EXPECT_FALSE(client_.Connected());
  EXPECT_TRUE(events_.errors.empty());
}

TEST_F(WebSocketClientTest, AbruptTcpCloseReportsAndDisconnectsOnce) {
  ::testing::internal::CaptureStderr();
  ConnectTo(Url(Library(), "/abort"));
  ASSERT_TRUE(ServeFor([&] { return events_.disconnected == 1; }));
  // The next Connect waits for the ended reader: nothing of the old connection
  // arrives after the new handshake's first line.
  client_.Connect(Url(Library(), "/echo"));
  const std::string debug = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(events_.errors.size(), 1u);
  EXPECT_EQ(events_.disconnected, 1);
  EXPECT_NE(debug.find("WebSocket abort:" + events_.errors[0]), std::string::npos) << debug;
  EXPECT_EQ(events_.order.back(), "line");
  EXPECT_TRUE(client_.Connected());
}

TEST_F(WebSocketClientTest, HandlerExceptionReachesOnErrorAsTheSameObject) {
  std::exception_ptr thrown;
  ::testing::internal::CaptureStderr();
  ConnectTo(Url(Library(), "/send?hello"));
  client_.onDataEvent = [&](TSimpleWebSocketClient&, const std::string&) {
    thrown = std::make_exception_ptr(ESimpleWebSocketError("boom"));
    std::rethrow_exception(thrown);
  };
  ASSERT_TRUE(ServeFor([&] { return events_.disconnected == 1; }));
  const std::string debug = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(events_.error_objects.size(), 1u);
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& original) {
    EXPECT_EQ(events_.error_objects[0], &original);
  }
  EXPECT_NE(debug.find("WebSocket abort:boom"), std::string::npos) << debug;
  EXPECT_FALSE(client_.Connected());
}

TEST_F(WebSocketClientTest, CloseWaitsForTheBlockedReader) {
  ConnectTo(Url(Raw(), "/quiet"));
  client_.Close();
  // The reader's failed read was reported while Close waited for it.
  EXPECT_EQ(events_.errors.size(), 1u);
  EXPECT_EQ(events_.disconnected, 1);
  EXPECT_FALSE(client_.Connected());
  EXPECT_TRUE(events_.all_on_main);
}

// BeginConnect's attempt runs off the main thread; its lines, its outcome and
// then the reader's messages arrive on the main thread, in that order.
TEST_F(WebSocketClientTest, BeginConnectDeliversItsOutcomeOnTheMainThread) {
  Wire(client_, events_);
  std::vector<std::string> failures;
  client_.OnUpgrade = [&](TSimpleWebSocketClient&) { events_.Note("upgrade"); };
  client_.onConnectError = [&](TSimpleWebSocketClient&, const std::exception& error) {
    events_.Note("connect error");
    failures.push_back(MessageOf(error));
  };
  client_.BeginConnect(Url(Raw(), "/ok"));
  EXPECT_TRUE(client_.Connecting());
  EXPECT_THROW(client_.BeginConnect(Url(Raw(), "/ok")), ESimpleWebSocketError);  // one at a time
  ASSERT_TRUE(ServeFor([&] { return events_.data.size() == 1; }));
  EXPECT_FALSE(client_.Connecting());
  EXPECT_EQ(events_.order,
            (std::vector<std::string>{"line", "line", "line", "line", "upgrade", "data"}));

  events_.order.clear();
  client_.BeginConnect(Url(Raw(), "/forbidden"));  // closes the first connection
  ASSERT_TRUE(ServeFor([&] { return !client_.Connecting(); }));
  EXPECT_EQ(failures, std::vector<std::string>{" 403 Forbidden"});
  EXPECT_EQ(client_.ResponseHeaders(), std::vector<std::string>{"HTTP/1.1 403 Forbidden"});
  EXPECT_EQ(events_.order.back(), "connect error");
  EXPECT_FALSE(client_.Connected());
  EXPECT_TRUE(events_.all_on_main);
}

// Close during a handshake the server never answers: the attempt ends at
// once (not at its time limit) and raises nothing after Close returned.
TEST_F(WebSocketClientTest, CloseAbortsAStalledAttemptAndNothingOfItFollows) {
  Wire(client_, events_);
  int outcomes = 0;
  client_.OnUpgrade = [&](TSimpleWebSocketClient&) { ++outcomes; };
  client_.onConnectError = [&](TSimpleWebSocketClient&, const std::exception&) { ++outcomes; };
  client_.HandshakeTimeoutMs = 600000;  // only the abort ends the wait
  client_.BeginConnect(Url(Raw(), "/never"));
  ASSERT_TRUE(ServeFor([&] { return client_.Connected(); }));  // the handshake is pending
  client_.Close();
  EXPECT_FALSE(client_.Connecting());
  EXPECT_FALSE(client_.Connected());
  EXPECT_FALSE(MainThread::ServePending());  // the attempt's thread has ended
  EXPECT_EQ(outcomes, 0);
  EXPECT_EQ(events_.disconnected, 1);
  // The client connects again as usual.
  client_.Connect(Url(Raw(), "/ok"));
  EXPECT_TRUE(client_.Connected());
}

TEST_F(WebSocketClientTest, CloseOnAnIdleClientDisconnectsOnce) {
  Wire(client_, events_);
  client_.Close();
  EXPECT_EQ(events_.disconnected, 1);
}

// The pause after the close frame holds no lock: a reply of the closed link
// is refused at once, not after the pause.
TEST_F(WebSocketClientTest, SendOnDuringTheClosePauseReturnsAtOnce) {
  ConnectTo(Url(Raw(), "/silent"));
  client_.ClosePauseMs = 10000;  // the server never answers the close frame
  const uint64_t link = client_.Link();
  std::atomic<bool> close_returned{false};
  bool sent = true;
  bool returned_during_pause = false;
  std::thread replier([&] {
    const std::optional<std::string> line = Raw().ReadLine(30s);  // the close frame is out
    EXPECT_TRUE(line && line->starts_with("client close")) << line.value_or("(none)");
    sent = client_.SendOn(link, "a reply of the closed link");
    returned_during_pause = !close_returned;
  });
  client_.Close();
  close_returned = true;
  replier.join();
  EXPECT_FALSE(sent);
  EXPECT_TRUE(returned_during_pause);
}

// Messages delivered on the reader thread itself: a handler that refuses one
// ends the link with the status it gives, and its reason reaches onError.
TEST_F(WebSocketClientTest, AMessageRefusedOnTheReaderThreadEndsTheLinkWithItsStatus) {
  TSimpleWebSocketClient client({.link = &MainThreadExecutor(), .data = &CallingThreadExecutor()});
  Events events;
  Wire(client, events);
  bool on_reader = false;
  client.onDataEvent = [&](TSimpleWebSocketClient& sender, const std::string& text) {
    on_reader = !MainThread::IsCurrent();
    sender.FailConnection(1008, "not a request: " + text);
  };
  client.Connect(Url(Raw(), "/text"));
  ASSERT_TRUE(ServeFor([&] { return !events.errors.empty() && events.disconnected == 1; }));
  EXPECT_TRUE(on_reader);
  EXPECT_EQ(events.errors, std::vector<std::string>{"not a request: first"});
  EXPECT_EQ(Raw().ReadLine(30s), "client close 1008");
}

TEST_F(WebSocketClientTest, DestroyingAConnectedClient) {
  auto client = std::make_unique<TSimpleWebSocketClient>();
  Wire(*client, events_);
  client->Connect(Url(Raw(), "/quiet"));
  client.reset();
  EXPECT_EQ(events_.disconnected, 1);
  EXPECT_EQ(events_.errors.size(), 1u);
}


// Frames after the handshake: control frames, fragments, protocol errors and
// the heartbeat.
class WebSocketFramesTest : public WebSocketClientTest {
 protected:
  // Waits until the reader has ended the connection by itself: its onError,
  // then OnDisconnected, once.
  bool ServeUntilClosedByReader() {
    return ServeFor([&] { return !events_.errors.empty() && events_.disconnected == 1; });
  }
};

struct PingCase {
  const char* payload;
  std::vector<std::string> on_ping;  // onPing is raised for a payload only
};

class PingAnswers : public WebSocketFramesTest, public ::testing::WithParamInterface<PingCase> {};

TEST_P(PingAnswers, EveryPingGetsAPongWithItsPayload) {
  ConnectTo(Url(Library(), std::string("/ping?") + GetParam().payload));
  // The server sends this only after the pong with the same payload came.
  ASSERT_TRUE(ServeFor([&] { return events_.data.size() == 1; }));
  EXPECT_EQ(events_.data[0], "pong received");
  EXPECT_EQ(events_.pings, GetParam().on_ping);
}

INSTANTIATE_TEST_SUITE_P(Payloads, PingAnswers,
                         ::testing::Values(PingCase{"", {}}, PingCase{"hi", {"hi"}}),
                         [](const auto& info) {
                           return std::string(*info.param.payload ? "WithPayload" : "Empty");
                         });

TEST_F(WebSocketFramesTest, UnsolicitedPongChangesNothing) {
  ConnectTo(Url(Library(), "/pong"));
  client_.Send("next");
  ASSERT_TRUE(ServeFor([&] { return events_.data.size() == 1; }));
  EXPECT_EQ(events_.data, std::vector<std::string>{"next"});
  EXPECT_TRUE(events_.errors.empty());
  EXPECT_TRUE(client_.Connected());
}

TEST_F(WebSocketFramesTest, FragmentedMessageArrivesOnceWhole) {
  ConnectTo(Url(Library(), "/fragments"));
  client_.Send("after");
  ASSERT_TRUE(ServeFor([&] { return events_.data.size() == 2; }));
  EXPECT_EQ(events_.data, (std::vector<std::string>{"fragmented", "after"}));
  // The ping between the fragments was handled as it came.
  EXPECT_EQ(events_.pings, std::vector<std::string>{"mid"});
  EXPECT_EQ(events_.order.back(), "data");
}

TEST_F(WebSocketFramesTest, LargeMessageInManyFragments) {
  std::string text(3 * 1024 * 1024 + 7, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  ConnectTo(Url(Library(), "/echo-fragmented?65536"));
  client_.Send(text);
  ASSERT_TRUE(ServeFor([&] { return events_.data.size() == 1; }));
  EXPECT_TRUE(events_.data[0] == text);
}

struct ViolationCase {
  const char* path;
  const char* error;
};

class ProtocolViolations : public WebSocketFramesTest,
                           public ::testing::WithParamInterface<ViolationCase> {};

// The client answers with close status 1002, closes, says why, and a new
// connection works.
TEST_P(ProtocolViolations, EndTheLinkWithStatus1002) {
  ::testing::internal::CaptureStderr();
  ConnectTo(Url(Raw(), GetParam().path));
  ASSERT_TRUE(ServeUntilClosedByReader());
  const std::string debug = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(events_.errors.size(), 1u);
  EXPECT_EQ(events_.errors[0], std::string("WebSocket protocol error: ") + GetParam().error);
  EXPECT_NE(debug.find("WebSocket abort:" + events_.errors[0]), std::string::npos) << debug;
  EXPECT_EQ(Raw().ReadLine(30s), "client close 1002");
  EXPECT_EQ(Raw().ReadLine(30s), "eof");
  EXPECT_FALSE(client_.Connected());
  EXPECT_TRUE(events_.data.empty());
  client_.Connect(Url(Library(), "/echo"));
  EXPECT_TRUE(client_.Connected());
}

INSTANTIATE_TEST_SUITE_P(
    Raw, ProtocolViolations,
    ::testing::Values(
        ViolationCase{"/masked", "masked frame from the server"},
        ViolationCase{"/reserved", "reserved bits 0x40 set, but no extension was agreed"},
        ViolationCase{"/long-ping",
                      "ping frame of 126 bytes, more than the 125 a control frame may carry"}),
    [](const auto& info) {
      std::string name = info.param.path + 1;
      std::erase(name, '-');
      return name;
    });

struct FailureCase {
  const char* name;
  const char* frames;  // hex: what the server sends after the handshake
  uint16_t status;     // the status of the client's close frame
  const char* error;   // how the reader's error begins
};

class ServerFrameFailures : public WebSocketFramesTest,
                           public ::testing::WithParamInterface<FailureCase> {};

// Each fails the connection with its status, read at the server; nothing of
// it is delivered, the reader says why, and a new connection works.
TEST_P(ServerFrameFailures, CloseTheLinkWithTheirStatus) {
  const FailureCase& c = GetParam();
  ::testing::internal::CaptureStderr();
  ConnectTo(Url(Raw(), std::string("/script?") + c.frames));
  ASSERT_TRUE(ServeUntilClosedByReader());
  const std::string debug = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(events_.errors.size(), 1u);
  EXPECT_EQ(events_.errors[0].rfind(c.error, 0), 0u) << events_.errors[0];
  EXPECT_NE(debug.find("WebSocket abort:" + events_.errors[0]), std::string::npos) << debug;
  // The close frame names the status, and the reason is the reader's error.
  EXPECT_EQ(Raw().ReadLine(30s), "client close " + std::to_string(c.status) + " " +
                                     events_.errors[0]);
  EXPECT_EQ(Raw().ReadLine(30s), "eof");
  EXPECT_TRUE(events_.data.empty());
  EXPECT_FALSE(client_.Connected());
  client_.Connect(Url(Library(), "/echo"));
  EXPECT_TRUE(client_.Connected());
}

constexpr const char* kNotUtf8Text = "WebSocket invalid data: text message is not UTF-8";
constexpr const char* kProtocol = "WebSocket protocol error: ";

INSTANTIATE_TEST_SUITE_P(
    Raw, ServerFrameFailures,
    ::testing::Values(
        // Text that is not UTF-8, whole or in fragments.
        FailureCase{"OverlongSlash", "8103" "61c0af", 1007, kNotUtf8Text},
        FailureCase{"OverlongZero", "8102" "c080", 1007, kNotUtf8Text},
        FailureCase{"OverlongThreeByteSlash", "8103" "e080af", 1007, kNotUtf8Text},
        FailureCase{"Surrogate", "8103" "eda080", 1007, kNotUtf8Text},
        FailureCase{"AboveU10FFFF", "8104" "f4908080", 1007, kNotUtf8Text},
        FailureCase{"Truncated", "8103" "61e282", 1007, kNotUtf8Text},
        FailureCase{"SplitSurrogate", "0102" "61ed" "8002" "a080", 1007, kNotUtf8Text},
        FailureCase{"TruncatedByTheLastFragment", "0102" "6f6b" "0002" "f09f" "8001" "98", 1007,
                    kNotUtf8Text},
        FailureCase{"RequestIdNotUtf8", "8113" "7b22726571756573744964223a2275fffe227d",
                    1007, kNotUtf8Text},
        // Close frames that are not close frames.
        FailureCase{"CloseOfOneByte", "8801" "03", 1002, kProtocol},
        FailureCase{"CloseStatus0", "8802" "0000", 1002, kProtocol},
        FailureCase{"CloseStatus999", "8802" "03e7", 1002, kProtocol},
        FailureCase{"CloseStatus1004", "8802" "03ec", 1002, kProtocol},
        FailureCase{"CloseStatus1005", "8802" "03ed", 1002, kProtocol},
        FailureCase{"CloseStatus1006", "8802" "03ee", 1002, kProtocol},
        FailureCase{"CloseStatus1016", "8802" "03f8", 1002, kProtocol},
        FailureCase{"CloseStatus1100", "8802" "044c", 1002, kProtocol},
        FailureCase{"CloseStatus2000", "8802" "07d0", 1002, kProtocol},
        FailureCase{"CloseStatus2999", "8802" "0bb7", 1002, kProtocol},
        FailureCase{"CloseReasonNotUtf8", "8804" "03e8c0af", 1007,
                    "WebSocket invalid data: the close frame's reason is not UTF-8"},
        // Lengths.
        FailureCase{"LengthWithTopBitSet", "817f" "8000000000000000", 1002, kProtocol},
        FailureCase{"MessageOverTheLimit", "817f" "0000000004000001", 1009,
                    "Received message would hold 67108865 payload bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// A valid character split across fragments is carried over, and the whole
// message arrives.
TEST_F(WebSocketFramesTest, TextSplitInsideACharacterArrivesWhole) {
  ConnectTo(Url(Raw(), "/script?0102" "61e2" "0001" "82" "8002" "ac62"));
  ASSERT_TRUE(ServeFor([&] { return events_.data.size() == 1; }));
  EXPECT_EQ(events_.data[0], "a\xE2\x82\xAC" "b");
  EXPECT_TRUE(events_.errors.empty());
  EXPECT_TRUE(client_.Connected());
}

// Binary messages are not checked: servers may send requests as binary
// frames, and they are delivered like text.
TEST_F(WebSocketFramesTest, BinaryMessageIsDeliveredUnchecked) {
  ConnectTo(Url(Raw(), "/script?8202c0af"));
  ASSERT_TRUE(ServeFor([&] { return events_.data.size() == 1; }));
  EXPECT_EQ(events_.data[0], "\xC0\xAF");
  EXPECT_TRUE(client_.Connected());
}

// A handler ends the link through FailConnection: nothing more is read or
// delivered, onError gets the reason, the server gets the status.
TEST_F(WebSocketFramesTest, FailConnectionEndsTheLinkWithItsStatus) {
  ::testing::internal::CaptureStderr();
  Wire(client_, events_);
  int handled = 0;
  uint16_t status = 0;
  client_.onDataEvent = [&](TSimpleWebSocketClient& sender, const std::string&) {
    ++handled;
    sender.FailConnection(websocket::detail::kClosePolicyViolation, "Unknown device 'ghost'");
    sender.FailConnection(websocket::detail::kCloseInternalError, "only the first one counts");
  };
  client_.onError = [&](TSimpleWebSocketClient&, const std::exception& error) {
    events_.errors.push_back(MessageOf(error));
    if (const auto* failure = dynamic_cast<const EWebSocketFailure*>(&error)) status = failure->Status();
  };
  client_.Connect(Url(Raw(), "/script?8101" "61" "8101" "62"));
  ASSERT_TRUE(ServeFor([&] { return events_.disconnected == 1; }));
  const std::string debug = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(events_.errors, std::vector<std::string>{"Unknown device 'ghost'"});
  EXPECT_EQ(status, 1008);
  EXPECT_NE(debug.find("WebSocket abort:Unknown device 'ghost'"), std::string::npos) << debug;
  EXPECT_EQ(Raw().ReadLine(30s), "client close 1008 Unknown device 'ghost'");
  EXPECT_THROW(client_.FailConnection(1005, "never sent"), ESimpleWebSocketError);
  // The next connection starts without the recorded failure.
  client_.onDataEvent = [&](TSimpleWebSocketClient&, const std::string& text) {
    events_.data.push_back(text);
  };
  client_.Connect(Url(Library(), "/send?fresh"));
  ASSERT_TRUE(ServeFor([&] { return events_.data.size() == 1; }));
  EXPECT_TRUE(client_.Connected());
}

// Every close the client starts carries a status: the application's (1000
// by default), 1001 when the client is destroyed, 1011 when a handler fails.
TEST_F(WebSocketFramesTest, EveryCloseTheClientStartsCarriesAStatus) {
  const std::string quiet = "/script?";
  ConnectTo(Url(Raw(), quiet));
  client_.Close();
  EXPECT_EQ(Raw().ReadLine(30s), "client close 1000");
  EXPECT_EQ(Raw().ReadLine(30s), "eof");

  client_.Connect(Url(Raw(), quiet));
  client_.Close(websocket::detail::kCloseGoingAway);
  EXPECT_EQ(Raw().ReadLine(30s), "client close 1001");
  EXPECT_EQ(Raw().ReadLine(30s), "eof");

  client_.onDataEvent = [](TSimpleWebSocketClient&, const std::string&) {
    throw ESimpleWebSocketError("the device table is gone");
  };
  const size_t errors = events_.errors.size();  // one per Close above: the read it ended
  client_.Connect(Url(Raw(), "/script?810178"));
  ASSERT_TRUE(ServeFor([&] { return events_.errors.size() == errors + 1; }));
  EXPECT_EQ(events_.errors.back(), "the device table is gone");
  // The handler's message stays with the client: it may name devices.
  EXPECT_EQ(Raw().ReadLine(30s), "client close 1011");
  EXPECT_EQ(Raw().ReadLine(30s), "eof");

  {
    TSimpleWebSocketClient leaving;
    leaving.Connect(Url(Raw(), quiet));
  }
  EXPECT_EQ(Raw().ReadLine(30s), "client close 1001");
  EXPECT_EQ(Raw().ReadLine(30s), "eof");
}

// A server that stops reading: the write fails at its stall bound, and the
// reader reports that, not the failed read that the dropped link causes.
TEST_F(WebSocketFramesTest, StalledSendIsTheReportedCause) {
  platform::PlainIOHandler handler;
  handler.WriteStallTimeoutMs = 300;
  client_.SetIOHandler(&handler);
  struct Detach {
    TSimpleWebSocketClient& client;
    ~Detach() {
      client.Close();
      client.SetIOHandler(nullptr);
    }
  } detach{client_};
  Wire(client_, events_);
  bool reported_as_stall = false;
  client_.onError = [&](TSimpleWebSocketClient&, const std::exception& error) {
    events_.errors.push_back(MessageOf(error));
    reported_as_stall = dynamic_cast<const platform::EWriteStalled*>(&error) != nullptr;
  };
  client_.Connect(Url(Raw(), "/deaf"));
  const uint64_t link = client_.Link();
  const std::string block(64 * 1024, 'x');
  std::string failure = "no failure after 1 GiB";
  try {
    for (int i = 0; i < 16 * 1024; ++i) client_.SendOn(link, block);
  } catch (const platform::EWriteStalled& error) {
    failure = error.Message();
  }
  const std::string expected = "The server at 127.0.0.1:" + std::to_string(Raw().Port()) +
                               " stopped reading: nothing could be sent for 300 ms";
  EXPECT_EQ(failure, expected);
  // The write's disconnect already closed the transport: one OnDisconnected.
  ASSERT_TRUE(ServeFor([&] { return !events_.errors.empty() && events_.disconnected == 1; }));
  EXPECT_EQ(events_.errors, std::vector<std::string>{expected});
  EXPECT_TRUE(reported_as_stall);
  EXPECT_FALSE(client_.Connected());
}

// A peer that answers the handshake and then nothing: pinged after one
// interval, given up after the next, closed like a broken connection.
TEST_F(WebSocketFramesTest, SilentPeerIsPingedThenGivenUp) {
  ::testing::internal::CaptureStderr();
  client_.HeartBeatInterval = 200;
  ConnectTo(Url(Raw(), "/silent"));
  ASSERT_TRUE(ServeUntilClosedByReader());
  const std::string debug = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Raw().ReadLine(30s), "client ping ");
  EXPECT_EQ(Raw().ReadLine(30s), "client close 1011");
  EXPECT_EQ(Raw().ReadLine(30s), "eof");
  ASSERT_EQ(events_.errors.size(), 1u);
  EXPECT_NE(events_.errors[0].find("the connection is dead"), std::string::npos);
  EXPECT_NE(debug.find("WebSocket abort:" + events_.errors[0]), std::string::npos) << debug;
  EXPECT_FALSE(client_.Connected());
}

// A quiet server that answers pings keeps the link: each pong is a frame,
// and nothing else arrives, so three newer frame times are three answered
// heartbeat pings; without the pongs the link would have ended after two.
TEST_F(WebSocketFramesTest, QuietHealthyServerIsPingedAndKept) {
  client_.HeartBeatInterval = 100;
  ConnectTo(Url(Library(), "/echo"));
  int64_t last = client_.LastFrameReceivedMs();
  int pongs = 0;
  ASSERT_TRUE(ServeFor([&] {
    const int64_t now = client_.LastFrameReceivedMs();
    if (now != last) ++pongs;
    last = now;
    return pongs == 3 || !events_.errors.empty();
  }));
  EXPECT_EQ(pongs, 3);
  EXPECT_TRUE(events_.errors.empty());
  EXPECT_TRUE(client_.Connected());
  EXPECT_TRUE(events_.data.empty());
}

// What the reader writes about a failure may quote the server: it is cut
// and its control bytes escaped; the full text never reaches the output.
TEST_F(WebSocketFramesTest, AbortTextIsBoundedAndEscaped) {
  const std::string quoted = "\x1B[31m" + std::string(2000, 'q');
  ::testing::internal::CaptureStderr();
  ConnectTo(Url(Library(), "/send?%1B%5B31m" + std::string(2000, 'q')));
  client_.onDataEvent = [](TSimpleWebSocketClient&, const std::string& text) {
    throw ESimpleWebSocketError("Cannot relay " + text);
  };
  ASSERT_TRUE(ServeFor([&] { return events_.disconnected == 1; }));
  const std::string debug = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(debug.find("WebSocket abort:" + PeerText("Cannot relay " + quoted)), std::string::npos)
      << debug;
  EXPECT_EQ(debug.find('\x1B'), std::string::npos);
  EXPECT_LT(debug.size(), 1000u);
}

// wss against the library server with a certificate of a CA the test makes.
class SecureWebSocketClientTest : public WebSocketClientTest {
 protected:
  static void SetUpTestSuite() {
    certificates_ = std::make_unique<platform::testing::TestCertificates>();
  }
  static void TearDownTestSuite() { certificates_.reset(); }

  PeerProcess& TlsPeer(const std::string& name) {
    tls_peer_ = std::make_unique<PeerProcess>(
        PeerProcess::Python("websocket/testing/websocket_peer.py",
                            {"--tls", certificates_->PeerFile(name + ".pem"),
                             certificates_->PeerFile(name + ".key")}));
    return *tls_peer_;
  }

  static inline std::unique_ptr<platform::testing::TestCertificates> certificates_;
  std::unique_ptr<PeerProcess> tls_peer_;
};

TEST_F(SecureWebSocketClientTest, EchoThroughTheAutoCreatedHandler) {
#ifdef _WIN32
  GTEST_SKIP() << "The auto-created Schannel handler trusts the Windows certificate store, "
                  "which has no SSL_CERT_FILE to name the test's CA by";
#else
  ::setenv("SSL_CERT_FILE", certificates_->File("ca.pem").c_str(), 1);
  client_.AutoCreateHandler = true;
  ConnectTo(Url(TlsPeer("good"), "/echo", "wss", "localhost"));
  ASSERT_NE(client_.IOHandler(), nullptr);
  EXPECT_TRUE(client_.IOHandler()->IsSecure());
  client_.Send("secure");
  ASSERT_TRUE(ServeFor([&] { return events_.data.size() == 1; }));
  EXPECT_EQ(events_.data[0], "secure");
#endif
}

TEST_F(SecureWebSocketClientTest, CertificateForAnotherNameIsRefused) {
  platform::TlsIOHandler handler;
  handler.CAFile = certificates_->File("ca.pem");
  {
    TSimpleWebSocketClient client;
    client.SetIOHandler(&handler);
    EXPECT_THROW(client.Connect(Url(TlsPeer("wrong"), "/echo", "wss", "localhost")),
                 platform::ETransportError);
    EXPECT_FALSE(client.Connected());
  }
}

// --- Send from threads other than the main one ----------------------------

// A message that names its sender and carries a body larger than the
// socket's buffers, so that each frame takes several writes: frames of two
// threads interleaved would reach the server as garbage and end the link.
std::string ThreadMessage(int thread, int index) {
  const std::string name = std::to_string(thread) + "/" + std::to_string(index) + ":";
  return name + std::string(2 * 1024 * 1024 + index * 37, static_cast<char>('a' + thread));
}

TEST_F(WebSocketClientTest, SendFromSeveralOtherThreadsKeepsEachFrameWhole) {
  constexpr int kThreads = 4;
  constexpr int kMessages = 4;
  ConnectTo(Url(Library(), "/echo"));
  std::atomic<int> senders_done{0};
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      try {
        for (int i = 0; i < kMessages; ++i) client_.Send(ThreadMessage(t, i));
      } catch (const std::exception& error) {
        failures[t] = MessageOf(error);
      }
      ++senders_done;
      MainThread::Wake();
    });
  }
  const bool echoed = ServeFor([&] {
    return senders_done == kThreads && events_.data.size() == size_t{kThreads * kMessages};
  });
  for (std::thread& sender : senders) sender.join();
  ASSERT_TRUE(echoed) << events_.data.size() << " echoes; errors: " << events_.errors.size();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
  EXPECT_TRUE(events_.errors.empty());
  EXPECT_TRUE(events_.all_on_main);
  // Every message came back whole, and each thread's in the order it sent them.
  std::vector<int> next(kThreads, 0);
  for (const std::string& echo : events_.data) {
    const int t = echo.empty() ? -1 : echo[0] - '0';
    ASSERT_TRUE(t >= 0 && t < kThreads) << echo.substr(0, 20);
    EXPECT_EQ(echo, ThreadMessage(t, next[t])) << "thread " << t << ", message " << next[t];
    ++next[t];
  }
  EXPECT_TRUE(client_.Connected());
}

}  // namespace
}  // namespace halvern
