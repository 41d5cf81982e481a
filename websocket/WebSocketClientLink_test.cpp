// The client's link options against real peers: handshake headers, a CA file
// for the TLS handler it creates, and the tunnel through a real HTTP proxy
// (tinyproxy) to the websockets server of websocket/testing/websocket_peer.py.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/testing/TestCertificates.h"
#include "platform/net/testing/TinyProxy.h"
#include "platform/thread/MainThread.h"
#include "testing/PeerProcess.h"
#include "websocket/WebSocketClient.h"

namespace halvern {
namespace {

using namespace std::chrono_literals;
using platform::MainThread;
using platform::testing::TestCertificates;
using platform::testing::TinyProxy;
using testing::PeerProcess;

class WebSocketLinkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certificates_ = std::make_unique<TestCertificates>(); }
  static void TearDownTestSuite() { certificates_.reset(); }

  void SetUp() override {
    MainThread::Adopt();
    client_.onDataEvent = [this](TSimpleWebSocketClient&, const std::string& text) {
      messages_.push_back(text);
    };
  }

  // The websockets peer, plain or with the test certificate `certificate`.
  PeerProcess& Peer(const std::string& certificate = "") {
    std::vector<std::string> args;
    if (!certificate.empty()) {
      args = {"--tls", certificates_->PeerFile(certificate + ".pem"),
              certificates_->PeerFile(certificate + ".key")};
    }
    peer_ = std::make_unique<PeerProcess>(
        PeerProcess::Python("websocket/testing/websocket_peer.py", args));
    return *peer_;
  }

  static std::string Url(const char* scheme, const PeerProcess& peer, const std::string& path,
                         const char* host = "127.0.0.1") {
    return std::string(scheme) + "://" + host + ":" + std::to_string(peer.Port()) + path;
  }

  // The next message from the server; "" when none came within 30 s.
  std::string NextMessage() {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (messages_.empty() && std::chrono::steady_clock::now() < deadline) {
      MainThread::WaitAndServe(10ms);
    }
    if (messages_.empty()) return "";
    std::string message = messages_.front();
    messages_.erase(messages_.begin());
    return message;
  }

  // Sends `text` and expects it back.
  void Echoes(const std::string& text) {
    client_.Send(text);
    EXPECT_EQ(NextMessage(), text);
  }

  std::string ConnectFails(const std::string& url) {
    try {
      client_.Connect(url);
    } catch (const std::exception& error) {
      EXPECT_FALSE(client_.Connected());
      return MessageOf(error);
    }
    return "connected";
  }

  static inline std::unique_ptr<TestCertificates> certificates_;
  std::unique_ptr<PeerProcess> peer_;
  std::vector<std::string> messages_;
  TSimpleWebSocketClient client_;  // destroyed before the peer
};

TEST_F(WebSocketLinkTest, RequestHeadersGoOutAfterTheHandshakesOwnLines) {
  client_.RequestHeaders = {"Authorization: Bearer abc.DEF-123", "X-Site: north"};
  client_.Connect(Url("ws", Peer(), "/headers"));
  const std::string request = NextMessage();
  EXPECT_NE(request.find("\r\nSec-WebSocket-Key: "), std::string::npos);
  EXPECT_NE(request.find("\r\nAuthorization: Bearer abc.DEF-123\r\nX-Site: north"),
            std::string::npos)
      << request;
}

TEST_F(WebSocketLinkTest, AHeaderThatWouldSplitTheRequestIsRefused) {
  for (const std::string& header : {std::string("X: a\r\nEvil: 1"), std::string("X: a\n"),
                                   std::string("X: a\0b", 7)}) {
    client_.RequestHeaders = {header};
    EXPECT_EQ(ConnectFails(Url("ws", Peer(), "/echo")),
              "A handshake header holds a line break or a zero byte");
  }
}

TEST_F(WebSocketLinkTest, CaFileTrustsAPrivateCaBesideTheSystemsRoots) {
  client_.AutoCreateHandler = true;
  PeerProcess& peer = Peer("good");
  EXPECT_EQ(ConnectFails(Url("wss", peer, "/echo", "localhost")),
            "TLS handshake with localhost:" + std::to_string(peer.Port()) +
                " failed: unable to get local issuer certificate");
  client_.CAFile = certificates_->File("ca.pem");
  client_.Connect(Url("wss", peer, "/echo", "localhost"));
  Echoes("trusted");
}

TEST_F(WebSocketLinkTest, PlainLinkThroughTheProxy) {
  TinyProxy proxy;
  PeerProcess& peer = Peer();
  client_.ProxyURL = proxy.Url();
  client_.Connect(Url("ws", peer, "/echo"));
  EXPECT_EQ(proxy.AwaitConnect(), "127.0.0.1:" + std::to_string(peer.Port()));
  Echoes("through the proxy");
  EXPECT_EQ(client_.IOHandler(), nullptr);
}

TEST_F(WebSocketLinkTest, SecureLinkThroughTheProxyChecksTheServersName) {
  TinyProxy proxy;
  client_.AutoCreateHandler = true;
  client_.CAFile = certificates_->File("ca.pem");
  client_.ProxyURL = proxy.Url();
  PeerProcess& peer = Peer("good");
  client_.Connect(Url("wss", peer, "/echo", "localhost"));
  EXPECT_EQ(proxy.AwaitConnect(), "localhost:" + std::to_string(peer.Port()));
  Echoes("secure through the proxy");
  ASSERT_NE(client_.IOHandler(), nullptr);
  EXPECT_TRUE(client_.IOHandler()->IsSecure());
  client_.Close();

  PeerProcess& wrong = Peer("wrong");
  EXPECT_EQ(ConnectFails(Url("wss", wrong, "/echo", "localhost")),
            "TLS handshake with localhost:" + std::to_string(wrong.Port()) +
                " failed: hostname mismatch");
}

TEST_F(WebSocketLinkTest, AProxysRefusalEndsTheAttemptWithItsStatusLine) {
  TinyProxy proxy("ann", "s3cret");
  PeerProcess& peer = Peer();
  client_.ProxyURL = proxy.Url();
  EXPECT_EQ(ConnectFails(Url("ws", peer, "/echo")),
            "The proxy 127.0.0.1:" + std::to_string(proxy.Port()) + " refused the tunnel to " +
                "127.0.0.1:" + std::to_string(peer.Port()) +
                ": HTTP/1.0 407 Proxy Authentication Required");
  client_.ProxyURL = "http://ann:s3cret@127.0.0.1:" + std::to_string(proxy.Port());
  client_.Connect(Url("ws", peer, "/echo"));
  Echoes("let in");
}

}  // namespace
}  // namespace halvern
