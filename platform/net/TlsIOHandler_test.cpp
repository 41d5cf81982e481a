#include "platform/net/TlsIOHandler.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/TcpTransport.h"
#include "platform/net/testing/TestCertificates.h"
#include "testing/PeerProcess.h"
#include "testing/ThreadProbe.h"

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

  // Starts the TLS echo peer with the named certificate and connects to it;
  // `mute`, the peer never reads what it is sent.
  void Open(const std::string& certificate, const std::string& host, const std::string& ca,
            bool mute = false) {
    std::vector<std::string> arguments = {File(certificate + ".pem"), File(certificate + ".key")};
    if (mute) arguments.push_back("--mute");
    peer_ = std::make_unique<PeerProcess>(
        PeerProcess::Python("platform/net/testing/tls_peer.py", arguments));
    handler_.CAFile = ca.empty() ? "" : File(ca + ".pem");
    transport_.SetIOHandler(&handler_);
    transport_.Host = host;
    transport_.Port = peer_->Port();
    transport_.Connect();
  }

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

// A write to a peer that has gone fails with an error; it must not raise
// SIGPIPE, which would end the whole process.
TEST_F(TlsIOHandlerTest, WritingToAPeerThatHasGoneFails) {
  Open("good", "localhost", "ca");
  peer_.reset();
  const DefaultSigPipe sigpipe_ends_the_process;
  const std::string block(16 * 1024, 'x');
  EXPECT_THROW(
      for (int i = 0; i < 1000; ++i) transport_.Write(block.data(), block.size()),
      ETransportError);
  transport_.CloseGracefully();
}

// The peer never reads, so it never answers the close_notify either: only the
// Disconnect can end the read that is blocked by then.
TEST_F(TlsIOHandlerTest, DisconnectUnblocksATlsReader) {
  Open("good", "localhost", "ca", /*mute=*/true);
  std::promise<pid_t> reader_id;
  auto reader = std::async(std::launch::async, [this, &reader_id] {
    reader_id.set_value(halvern::testing::ThisThreadId());
    try {
      transport_.ReadByte();
      return std::string("read a byte");
    } catch (const ETransportError& error) {
      return error.Message();
    }
  });
  ASSERT_TRUE(halvern::testing::AwaitBlockedOnInput(reader_id.get_future().get()))
      << "the reader never blocked";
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
  Open("good", "localhost", "ca", /*mute=*/true);
  const std::string block(64 * 1024, 'x');
  std::string failure = "no failure after 1 GiB";
  try {
    for (int i = 0; i < 16 * 1024; ++i) transport_.Write(block.data(), block.size());
  } catch (const ETransportError& error) {
    failure = error.Message();
  }
  EXPECT_EQ(failure,
            "Writing to localhost:" + std::to_string(peer_->Port()) + " stalled for 300 ms");
}

}  // namespace
}  // namespace halvern::platform
