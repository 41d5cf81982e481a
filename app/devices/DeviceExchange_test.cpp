/*
 * Runs device exchanges against a local ConnectionPeer and checks connection reuse from both ends:
 * what the outcome reports, and how many ACCEPT lines the device logged. The fixture's tests ask
 * with a keep-alive of 5 or 0 seconds to choose between a kept connection and a fresh one. The
 * last test follows a failed certificate check through to the reply for the server.
 */
#include "app/devices/DeviceExchange.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/relay/RelayPolicy.h"
#include "platform/http/testing/ConnectionPeer.h"
#include "platform/net/testing/Wine.h"

namespace halvern::app {
namespace {

using platform::testing::CertificateFolder;
using platform::testing::ConnectionPeer;

// Leaves the policy without pins or a ca file; a keep-alive of 0 sends the request through the
// exchange's own client instead of the shared ones.
DeviceRequest GetOf(const ConnectionPeer& device, const std::string& name, const std::string& path,
                    int keep_alive_seconds) {
  DeviceRequest request;
  request.url = device.Url("http://127.0.0.1", path);
  request.max_body = 1024;
  request.device = name;
  request.connection.keep_alive_seconds = keep_alive_seconds;
  return request;
}

// Counts the connections the device accepted before it logged `request_line`. When LinesUntil
// gives no lines the count is 0, which fails the callers, as they expect 1 or 2.
size_t AcceptsUntil(ConnectionPeer& device, const std::string& request_line) {
  const std::vector<std::string> lines =
      device.LinesUntil(request_line).value_or(std::vector<std::string>{});
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), "ACCEPT"));
}

class DeviceExchangeTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running without a device.
  void SetUp() override { ASSERT_NE(device_.Port(), 0) << "the test device did not start"; }

  DeviceOutcome Ask(DeviceExchange& exchange, const std::string& path, int keep_alive_seconds,
                    const std::string& name = "cam") {
    return exchange.Exchange(GetOf(device_, name, path, keep_alive_seconds));
  }

  ConnectionPeer device_;
  // Made anew for each test, so no test starts with a connection kept by another.
  DeviceExchangeFactory factory_ = HttpExchangeFactory();
};

// The relay's workers each have an exchange; a device that keeps
// connections is asked on the same connection whichever worker asks it, and
// the device is named in any letter case.
TEST_F(DeviceExchangeTest, ExchangesOfOneFactoryShareTheConnectionKeptForADevice) {
  const auto first = factory_();
  const auto second = factory_();
  EXPECT_EQ(Ask(*first, "/1", 5).new_connections, 1);
  // The first exchange gave its client back under the lower-cased name, so "CAM" finds what "cam"
  // left.
  const DeviceOutcome reused = Ask(*second, "/2", 5, "CAM");
  EXPECT_EQ(reused.body, "ok /2");
  EXPECT_TRUE(reused.reused_connection);
  EXPECT_EQ(reused.new_connections, 0);
  EXPECT_TRUE(Ask(*first, "/3", 5).reused_connection);
  // Three requests but one ACCEPT: the device confirms what the outcomes claim.
  EXPECT_EQ(AcceptsUntil(device_, "REQUEST GET /3"), 1u);
}

TEST_F(DeviceExchangeTest, DeviceWithoutKeepAliveGetsAConnectionPerRequest) {
  const auto exchange = factory_();
  EXPECT_FALSE(Ask(*exchange, "/1", 0).reused_connection);
  EXPECT_FALSE(Ask(*exchange, "/2", 0).reused_connection);
  EXPECT_EQ(AcceptsUntil(device_, "REQUEST GET /2"), 2u);
}

// What unchecking "Ativo" does through the engine.
TEST_F(DeviceExchangeTest, ClosingKeptConnectionsMakesTheNextRequestConnectAfresh) {
  if (platform::testing::RunsUnderWine()) GTEST_SKIP() << platform::testing::kWineKeepsOnePool;
  const auto first = factory_();
  const auto second = factory_();
  Ask(*first, "/1", 5);
  // Called on the exchange that did not ask: the kept connections belong to the factory, so this
  // closes the one that `first` gave back.
  second->CloseKeptConnections();
  const DeviceOutcome after = Ask(*first, "/2", 5);
  EXPECT_EQ(after.new_connections, 1);
  EXPECT_FALSE(after.reused_connection);
  EXPECT_EQ(AcceptsUntil(device_, "REQUEST GET /2"), 2u);
}

TEST_F(DeviceExchangeTest, EachDeviceKeepsItsOwnConnection) {
  ConnectionPeer other;
  ASSERT_NE(other.Port(), 0);
  const auto exchange = factory_();
  // The first round opens a connection to each device and the second must find each again under
  // its own name, with the other device asked in between.
  for (const char* path : {"/1", "/2"}) {
    Ask(*exchange, path, 5);
    EXPECT_EQ(exchange->Exchange(GetOf(other, "other", path, 5)).body, std::string("ok ") + path);
  }
  EXPECT_EQ(AcceptsUntil(device_, "REQUEST GET /2"), 1u);
  EXPECT_EQ(AcceptsUntil(other, "REQUEST GET /2"), 1u);
}

// The server is told what failed, with the fingerprint to pin.
TEST(DeviceExchangeHttpsTest, UntrustedCertificateIsAnswered502WithItsFingerprint) {
  CertificateFolder certificates;
  ASSERT_TRUE(certificates.Ready());
  ConnectionPeer device({"--tls", certificates.Pem("self")});
  ASSERT_NE(device.Port(), 0);
  RelayJob job;
  job.id = "1";
  job.device = "cam";
  job.request = GetOf(device, "cam", "/x", 0);
  // GetOf builds an http address, so the URL is replaced to make the same request go over TLS.
  job.request.url = device.Url("https://localhost", "/x");
  // With no pin and no ca file in the request, nothing vouches for the test certificate, and the
  // exchange ends as a TLS failure value rather than an exception.
  DeviceOutcome outcome = NewHttpExchange()->Exchange(job.request);
  EXPECT_EQ(outcome.kind, DeviceOutcome::Kind::kTlsFailed);
  EXPECT_EQ(outcome.tls, platform::TlsFailure::kNotTrusted);
  // The outcome is moved from here, so its fields are checked before this line.
  const std::optional<ReplyContent> reply = ReplyContentFor(job, std::move(outcome));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 502);
  EXPECT_EQ(reply->body,
            "Device cam failed the HTTPS check: the certificate is not trusted (sha256 Fingerprint=" +
                platform::FingerprintText(*platform::ParseFingerprint(certificates.Fingerprint("self"))) +
                ")");
}

}  // namespace
}  // namespace halvern::app
