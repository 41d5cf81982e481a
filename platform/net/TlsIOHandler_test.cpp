#include "platform/net/TlsIOHandler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "platform/net/TcpTransport.h"
#include "platform/net/testing/TestCertificates.h"
#include "testing/PeerProcess.h"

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

  // Starts the TLS echo peer with the named certificate and connects to it.
  void Open(const std::string& certificate, const std::string& host, const std::string& ca) {
    peer_ = std::make_unique<PeerProcess>(PeerProcess::Python(
        "platform/net/testing/tls_peer.py", {File(certificate + ".pem"), File(certificate + ".key")}));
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

// A write to a peer that has gone fails with an error; it must not raise
// SIGPIPE, which would end the whole process.
TEST_F(TlsIOHandlerTest, WritingToAPeerThatHasGoneFails) {
  Open("good", "localhost", "ca");
  peer_.reset();
  const std::string block(16 * 1024, 'x');
  EXPECT_THROW(
      for (int i = 0; i < 1000; ++i) transport_.Write(block.data(), block.size()),
      ETransportError);
  transport_.CloseGracefully();
}

TEST_F(TlsIOHandlerTest, DisconnectUnblocksATlsReader) {
  Open("good", "localhost", "ca");
  auto reader = std::async(std::launch::async, [this] {
    try {
      transport_.ReadByte();
      return false;
    } catch (const ETransportError&) {
      return true;
    }
  });
  ASSERT_EQ(reader.wait_for(100ms), std::future_status::timeout);
  EXPECT_TRUE(transport_.Connected());
  transport_.CloseGracefully();
  transport_.Disconnect();
  ASSERT_EQ(reader.wait_for(30s), std::future_status::ready) << "reader still blocked";
  EXPECT_TRUE(reader.get());
  EXPECT_FALSE(transport_.Connected());
}

}  // namespace
}  // namespace halvern::platform
