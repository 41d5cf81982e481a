#include "platform/net/ProxyTunnel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/net/TcpTransport.h"
#include "platform/net/TlsIOHandler.h"
#include "platform/net/testing/TestCertificates.h"
#include "platform/net/testing/TinyProxy.h"
#include "testing/PeerProcess.h"

namespace halvern::platform {
namespace {

using halvern::testing::PeerProcess;
using testing::TestCertificates;
using testing::TinyProxy;

// The transport through tinyproxy to the TLS echo peer (platform/net/testing/
// tls_peer.py) with the test's certificates.
class ProxyTunnelTlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certificates_ = std::make_unique<TestCertificates>(); }
  static void TearDownTestSuite() { certificates_.reset(); }

  // Connects to `host` on the echo peer showing `certificate`, through `proxy_url`.
  void Open(TinyProxy& proxy, const std::string& proxy_url, const std::string& certificate,
            const std::string& host) {
    peer_ = std::make_unique<PeerProcess>(
        PeerProcess::Python("platform/net/testing/tls_peer.py",
                            {certificates_->PeerFile(certificate + ".pem"),
                             certificates_->PeerFile(certificate + ".key")}));
    tls_.CAFile = certificates_->File("ca.pem");
    const ProxyServer server = ProxyServer::Parse(proxy_url);
    tunnel_.Configure(server, host, peer_->Port(), &tls_);
    transport_.SetIOHandler(&tunnel_);
    transport_.host = server.host;
    transport_.port = server.port;
    transport_.Connect();
    EXPECT_EQ(proxy.AwaitConnect(), host + ":" + std::to_string(peer_->Port()));
  }

  std::string OpenFails(TinyProxy& proxy, const std::string& proxy_url,
                        const std::string& certificate, const std::string& host) {
    try {
      Open(proxy, proxy_url, certificate, host);
    } catch (const ETransportError& error) {
      EXPECT_FALSE(transport_.Connected());
      return error.Message();
    }
    return "connected";
  }

  static inline std::unique_ptr<TestCertificates> certificates_;
  std::unique_ptr<PeerProcess> peer_;
  TlsIOHandler tls_;
  ProxyTunnel tunnel_;  // both outlive the transport that uses them
  TcpTransport transport_;
};

TEST_F(ProxyTunnelTlsTest, TlsRunsEndToEndThroughTheTunnel) {
  TinyProxy proxy;
  Open(proxy, proxy.Url(), "good", "localhost");
  EXPECT_TRUE(tunnel_.IsSecure());
  transport_.WriteLn("through the proxy");
  EXPECT_EQ(transport_.ReadLn(10000), "through the proxy");
}

TEST_F(ProxyTunnelTlsTest, TheCertificateIsCheckedAgainstTheTargetNotTheProxy) {
  TinyProxy proxy;
  const std::string message = OpenFails(proxy, proxy.Url(), "wrong", "localhost");
  EXPECT_EQ(message, "TLS handshake with localhost:" + std::to_string(peer_->Port()) +
                         " failed: hostname mismatch");
}

TEST_F(ProxyTunnelTlsTest, CredentialsInTheProxyUrlAreSentAsBasicAuthorization) {
  TinyProxy proxy("ann", "s3cret");
  Open(proxy, "http://ann:s3cret@127.0.0.1:" + std::to_string(proxy.Port()), "good", "localhost");
  transport_.WriteLn("authorised");
  EXPECT_EQ(transport_.ReadLn(10000), "authorised");
}

}  // namespace
}  // namespace halvern::platform
