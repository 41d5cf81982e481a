#include "platform/net/TlsIOHandler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/TcpTransport.h"
#include "platform/net/testing/ReaderProbe.h"
#include "platform/net/testing/TestCertificates.h"
#include "platform/net/testing/Wine.h"
#include "testing/PeerProcess.h"

#ifndef _WIN32
#include <signal.h>
#endif

namespace halvern::platform {
namespace {

using namespace std::chrono_literals;
using halvern::testing::PeerProcess;
using testing::TestCertificates;

// Certificates made by the test with the openssl command (TestCertificates):
// a test CA, a server certificate for localhost and 127.0.0.1, one for
// another name, and a second CA that signed nothing the peer shows.
class TlsIOHandlerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certificates_ = std::make_unique<TestCertificates>(); }
  static void TearDownTestSuite() { certificates_.reset(); }

  static std::string File(const std::string& name) { return certificates_->File(name); }

  // Starts the TLS echo peer with the named certificate (and `options` of
  // tls_peer.py: --mute, the peer never reads what it is sent; --only V) and
  // connects to it.
  void Open(const std::string& certificate, const std::string& host, const std::string& ca,
            const std::vector<std::string>& options = {}) {
    std::vector<std::string> arguments = {certificates_->PeerFile(certificate + ".pem"),
                                          certificates_->PeerFile(certificate + ".key")};
    arguments.insert(arguments.end(), options.begin(), options.end());
    peer_ = std::make_unique<PeerProcess>(
        PeerProcess::Python("platform/net/testing/tls_peer.py", arguments));
    handler_.CAFile = ca.empty() ? "" : File(ca + ".pem");
    transport_.SetIOHandler(&handler_);
    transport_.host = host;
    transport_.port = peer_->Port();
    transport_.Connect();
  }

  // Waits for the peer to print a line that begins with `start`: the whole
  // line, or "" when it printed none before it ended or a generous bound.
  std::string PeerSays(const std::string& start) {
    for (;;) {
      const std::optional<std::string> line = peer_->ReadLine(30s);
      if (!line) return "";
      if (line->rfind(start, 0) == 0) return *line;
    }
  }

  std::string Peer() const { return "localhost:" + std::to_string(peer_->Port()); }

  std::string OpenFails(const std::string& certificate, const std::string& host,
                        const std::string& ca) {
    try {
      Open(certificate, host, ca);
    } catch (const ETransportError& error) {
      EXPECT_FALSE(transport_.Connected());
      return error.Message();
    }
    return "connected";
  }

  static inline std::unique_ptr<TestCertificates> certificates_;
  std::unique_ptr<PeerProcess> peer_;
  TlsIOHandler handler_;  // outlives the transport that uses it
  TcpTransport transport_;
};

TEST_F(TlsIOHandlerTest, TrustedCertificateForTheHostPasses) {
  Open("good", "localhost", "ca");
  EXPECT_TRUE(transport_.Connected());
  transport_.WriteLn("hello over tls");
  EXPECT_EQ(transport_.ReadLn(10000), "hello over tls");
}

TEST_F(TlsIOHandlerTest, IpAddressIsCheckedAgainstTheCertificatesAddresses) {
  Open("good", "127.0.0.1", "ca");
  transport_.WriteLn("by address");
  EXPECT_EQ(transport_.ReadLn(10000), "by address");
}

struct RefusalCase {
  const char* certificate;
  const char* host;
  const char* ca;
  const char* reason;
};

class TlsRefusalTest : public TlsIOHandlerTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(TlsRefusalTest, ConnectionFailsWithTheReason) {
  const RefusalCase& c = GetParam();
  const std::string message = OpenFails(c.certificate, c.host, c.ca);
  const std::string prefix =
      std::string("TLS handshake with ") + c.host + ":" + std::to_string(peer_->Port()) + " failed: ";
  EXPECT_EQ(message, prefix + c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, TlsRefusalTest,
    ::testing::Values(RefusalCase{"wrong", "localhost", "ca", "hostname mismatch"},
                      RefusalCase{"wrong", "127.0.0.1", "ca", "IP address mismatch"},
                      RefusalCase{"good", "localhost", "other-ca",
                                  "unable to get local issuer certificate"},
                      // The system's roots alone do not know the test CA.
                      RefusalCase{"good", "localhost", "",
                                  "unable to get local issuer certificate"}),
    [](const auto& info) { return std::to_string(info.index); });

// What the handshake saw of the server is kept for people who diagnose a
// link: also when the certificate was refused, which is when they need it.
TEST_F(TlsIOHandlerTest, TheServersCertificateIsShownWhetherOrNotItIsTrusted) {
  for (const char* ca : {"other-ca", "ca"}) {
    SCOPED_TRACE(ca);
    const bool trusted = std::string(ca) == "ca";
    EXPECT_EQ(OpenFails("good", "localhost", ca) == "connected", trusted);
    const TlsServerFacts& server = handler_.LastServer();
    EXPECT_TRUE(server.protocol.starts_with("TLSv1.")) << server.protocol;
    EXPECT_EQ(server.subject, "CN=localhost");
    EXPECT_TRUE(server.issuer.starts_with("CN=ca-")) << server.issuer;
    // The test's certificates are made for two days.
    ASSERT_TRUE(server.expires.has_value());
    const auto now = std::chrono::system_clock::now();
    EXPECT_GT(*server.expires, now + 24h);
    EXPECT_LT(*server.expires, now + 72h);
  }
}

TEST_F(TlsIOHandlerTest, ReadingAndWritingRunOnTwoThreadsAtOnce) {
  Open("good", "localhost", "ca");
  constexpr int kLines = 2000;
  auto reader = std::async(std::launch::async, [this] {
    int matching = 0;
    for (int i = 0; i < kLines; ++i) matching += transport_.ReadLn(30000) == std::to_string(i);
    return matching;
  });
  for (int i = 0; i < kLines; ++i) transport_.WriteLn(std::to_string(i));
  ASSERT_EQ(reader.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(reader.get(), kLines);
}

#ifndef _WIN32
// SIGPIPE's default disposition, which ends the process, for as long as it
// lives: the peer launcher ignores SIGPIPE in the whole test process, which
// would hide a write that raises it.
class DefaultSigPipe {
 public:
  DefaultSigPipe() {
    struct sigaction fatal {};
    fatal.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &fatal, &saved_);
  }
  ~DefaultSigPipe() { sigaction(SIGPIPE, &saved_, nullptr); }
  DefaultSigPipe(const DefaultSigPipe&) = delete;
  DefaultSigPipe& operator=(const DefaultSigPipe&) = delete;

 private:
  struct sigaction saved_ {};
};
#else
struct DefaultSigPipe {};  // Windows has no SIGPIPE
#endif

// A write to a peer that has gone fails with an error; it must not raise
// SIGPIPE, which would end the whole process.
TEST_F(TlsIOHandlerTest, WritingToAPeerThatHasGoneFails) {
  Open("good", "localhost", "ca");
  peer_.reset();
  [[maybe_unused]] const DefaultSigPipe sigpipe_ends_the_process;
  const std::string block(16 * 1024, 'x');
  EXPECT_THROW(
      for (int i = 0; i < 1000; ++i) transport_.Write(block.data(), block.size()),
      ETransportError);
  transport_.CloseGracefully();
}

// The peer never reads, so it never answers the close_notify either: only the
// Disconnect can end the read that is blocked by then.
TEST_F(TlsIOHandlerTest, DisconnectUnblocksATlsReader) {
  Open("good", "localhost", "ca", {"--mute"});
  // The peer's side of the handshake may still run when ours is done; ended
  // by the Disconnect, it would reset the connection instead of holding it.
  ASSERT_EQ(PeerSays("agreed on").rfind("agreed on", 0), 0u) << "the peer never held it";
  testing::ReaderProbe probe;
  auto reader = std::async(std::launch::async, [this, &probe] {
    probe.Enter();
    try {
      transport_.ReadByte();
      return std::string("read a byte");
    } catch (const ETransportError& error) {
      return error.Message();
    }
  });
  ASSERT_TRUE(probe.AwaitBlocked()) << "the reader never blocked";
  EXPECT_TRUE(transport_.Connected());
  transport_.CloseGracefully();
  transport_.Disconnect();
  ASSERT_EQ(reader.wait_for(30s), std::future_status::ready) << "reader still blocked";
  EXPECT_EQ(reader.get(), "Connection to localhost:" + std::to_string(peer_->Port()) +
                              " was closed by this side");
  EXPECT_FALSE(transport_.Connected());
}

// A peer that stops reading: once the buffers between the two are full, a TLS
// write makes no progress and fails when the handler's stall bound has passed.
TEST_F(TlsIOHandlerTest, WritingToAPeerThatStopsReadingFailsAfterTheStallBound) {
  handler_.WriteStallTimeoutMs = 300;
  Open("good", "localhost", "ca", {"--mute"});
  const std::string block(64 * 1024, 'x');
  std::string failure = "no failure after 1 GiB";
  try {
    for (int i = 0; i < 16 * 1024; ++i) transport_.Write(block.data(), block.size());
  } catch (const EWriteStalled& error) {
    failure = error.Message();
  }
  EXPECT_EQ(failure, "The server at localhost:" + std::to_string(peer_->Port()) +
                         " stopped reading: nothing could be sent for 300 ms");
}

// The orderly end: CloseGracefully sends close_notify, and the server's own
// close_notify, which answers it, ends the stream as the peer closing it.
TEST_F(TlsIOHandlerTest, CloseGracefullySendsCloseNotifyAndTheAnswerEndsTheStream) {
  Open("good", "localhost", "ca");
  transport_.WriteLn("last line");
  EXPECT_EQ(transport_.ReadLn(10000), "last line");
  transport_.CloseGracefully();
  EXPECT_EQ(PeerSays("close_notify"), "close_notify");
  std::string ending = "no end within 30 s";
  try {
    char byte;
    if (transport_.ReadSome(&byte, 1, 30000) > 0) ending = "read a byte";
  } catch (const EConnectionClosed& closed) {
    ending = closed.Message();
  }
  EXPECT_EQ(ending, "Connection closed by " + Peer());
}

// What the peer reports when no close_notify came, so that the test above
// proves one was sent.
TEST_F(TlsIOHandlerTest, DisconnectAloneSendsNoCloseNotify) {
  Open("good", "localhost", "ca");
  transport_.Disconnect();
  EXPECT_EQ(PeerSays("ended"), "ended without close_notify");
}

TEST_F(TlsIOHandlerTest, UnreadableCaFileFailsTheHandshakeNamingIt) {
  const std::string missing = File("missing.pem");
  try {
    Open("good", "localhost", "missing");
    FAIL() << "connected";
  } catch (const ETransportError& error) {
    const std::string start = "TLS handshake with " + Peer() +
                              " failed: cannot load the trusted roots " + missing + ": ";
    EXPECT_EQ(error.Message().substr(0, start.size()), start);
  }
  EXPECT_FALSE(transport_.Connected());
}

// The versions SSLVersions allows are the only ones a connection may use.
struct VersionCase {
  uint8_t versions;      // of the client
  const char* only;      // the one version the server takes; "" for both
  const char* agreed;    // the version the server agreed on; "" for refused
};

class TlsVersionTest : public TlsIOHandlerTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(TlsVersionTest, OnlyAllowedVersionsAreAgreedOn) {
  const VersionCase& c = GetParam();
  if (std::string(c.agreed) == "TLSv1.3" && testing::RunsUnderWine()) {
    GTEST_SKIP() << "Wine's Schannel (on GnuTLS) does not negotiate TLS 1.3";
  }
  handler_.SSLVersions = c.versions;
  std::vector<std::string> options;
  if (*c.only != '\0') options = {"--only", c.only};
  std::string failure;
  try {
    Open("good", "localhost", "ca", options);
  } catch (const ETransportError& error) {
    failure = error.Message();
  }
  if (*c.agreed == '\0') {
    const std::string start = "TLS handshake with " + Peer() + " failed: ";
    EXPECT_EQ(failure.substr(0, start.size()), start) << failure;
    EXPECT_FALSE(transport_.Connected());
    return;
  }
  ASSERT_EQ(failure, "");
  EXPECT_EQ(PeerSays("agreed on "), std::string("agreed on ") + c.agreed);
  transport_.WriteLn("versioned");
  EXPECT_EQ(transport_.ReadLn(10000), "versioned");
}

constexpr uint8_t kTls12 = TlsIOHandler::kTLSv1_2;
constexpr uint8_t kTls13 = TlsIOHandler::kTLSv1_3;

INSTANTIATE_TEST_SUITE_P(
    Versions, TlsVersionTest,
    ::testing::Values(VersionCase{kTls12, "1.2", "TLSv1.2"},
                      VersionCase{kTls12 | kTls13, "1.2", "TLSv1.2"},
                      VersionCase{kTls13, "1.2", ""},
                      VersionCase{kTls12, "1.3", ""},
                      VersionCase{kTls12 | kTls13, "1.3", "TLSv1.3"},
                      VersionCase{kTls13, "", "TLSv1.3"},
                      VersionCase{0, "", ""}),
    [](const auto& info) { return std::to_string(info.index); });

}  // namespace
}  // namespace halvern::platform
