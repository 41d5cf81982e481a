#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/http/HttpClient.h"
#include "platform/http/testing/ConnectionPeer.h"
#include "platform/net/testing/Wine.h"

namespace halvern::platform {
namespace {

using ::testing::HasSubstr;
using testing::CertificateFolder;
using testing::ConnectionPeer;

// The certificates, made once for the whole suite.
class HttpsClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certificates_ = new CertificateFolder(); }
  static void TearDownTestSuite() {
    delete certificates_;
    certificates_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(certificates_->Ready()) << "no certificates were made"; }

  static CertificateFingerprint FingerprintOf(const std::string& name) {
    return *ParseFingerprint(certificates_->Fingerprint(name));
  }
  // The fingerprint of `name` as the messages show it.
  static std::string ShownFingerprint(const std::string& name) {
    return "sha256 Fingerprint=" + FingerprintText(FingerprintOf(name));
  }

  static CertificateFolder* certificates_;
};

CertificateFolder* HttpsClientTest::certificates_ = nullptr;

enum class Trust { kSystem, kCa, kPins };

struct HttpsCase {
  const char* name;
  const char* certificate;
  bool tls10;
  const char* host;  // "localhost" or "127.0.0.1"
  Trust trust;
  std::vector<const char*> pins;  // certificate names whose fingerprints are pinned
  TlsFailure failure;             // kNone: answered
};

void PrintTo(const HttpsCase& c, std::ostream* os) {
  *os << c.name;
}

class HttpsTrustTest : public HttpsClientTest, public ::testing::WithParamInterface<HttpsCase> {};

// Each trust mode against each kind of certificate. A check that fails ends
// the exchange before the request: the device never sees the request line.
TEST_P(HttpsTrustTest, CertificateIsCheckedBeforeTheRequestIsSent) {
  const HttpsCase& c = GetParam();
  std::vector<std::string> args = {"--tls", certificates_->Pem(c.certificate)};
  if (c.tls10) args.push_back("--tls10");
  ConnectionPeer device(args);
  ASSERT_NE(device.Port(), 0) << "the test device did not start";
  ConnectionPolicy policy;
  if (c.trust == Trust::kCa) policy.ca_file = certificates_->CaFile();
  for (const char* pin : c.pins) policy.pins.push_back(FingerprintOf(pin));
  HttpClient client;
  client.SetConnectionPolicy(policy);
  std::string response;
  const std::string url = device.Url(std::string("https://") + c.host, "/x");
  if (c.failure == TlsFailure::kNone) {
    client.Get(url, response);
    EXPECT_EQ(response, "ok /x");
    EXPECT_TRUE(device.LinesUntil("REQUEST GET /x"));
    return;
  }
  try {
    client.Get(url, response);
    FAIL() << "answered";
  } catch (const EHTTPError& error) {
    EXPECT_EQ(error.Failure(), HttpFailure::kTls) << error.Message();
    EXPECT_EQ(error.Tls(), c.failure) << error.Message();
    EXPECT_THAT(error.Message(), HasSubstr("HTTPS request to " + url + " failed: "));
    if (c.failure != TlsFailure::kHandshake) {
      EXPECT_THAT(error.Message(), HasSubstr(ShownFingerprint(c.certificate)));
    }
  }
  // The connection ends in its handshake (libcurl fails it) or right after
  // it (on Windows our own connection asks for the certificate, before any
  // connection of WinHTTP's), and either way without a request.
  const std::optional<std::vector<std::string>> seen =
      device.LinesUntilAny({"HANDSHAKE FAILED", "CLOSED"});
  ASSERT_TRUE(seen) << "the device saw the connection neither fail nor close";
  for (const std::string& line : *seen) EXPECT_THAT(line, ::testing::Not(HasSubstr("REQUEST")));
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, HttpsTrustTest,
    ::testing::Values(
        HttpsCase{"CaSignedDnsName", "ca-dns", false, "localhost", Trust::kCa, {}, TlsFailure::kNone},
        HttpsCase{"CaSignedIpAddress", "ca-ip", false, "127.0.0.1", Trust::kCa, {},
                  TlsFailure::kNone},
        HttpsCase{"SelfSignedWithOneOfTwoPins", "self", false, "127.0.0.1", Trust::kPins,
                  {"self-other", "self"}, TlsFailure::kNone},
        HttpsCase{"SelfSignedWithoutPin", "self", false, "localhost", Trust::kSystem, {},
                  TlsFailure::kNotTrusted},
        HttpsCase{"SelfSignedAgainstTheCaFile", "self", false, "localhost", Trust::kCa, {},
                  TlsFailure::kNotTrusted},
        HttpsCase{"CaSignedAgainstTheSystemStore", "ca-dns", false, "localhost", Trust::kSystem,
                  {}, TlsFailure::kNotTrusted},
        HttpsCase{"WrongPin", "self", false, "127.0.0.1", Trust::kPins, {"self-other"},
                  TlsFailure::kPinMismatch},
        HttpsCase{"PinOfTheCaSignedCertificateNotOfItsCa", "ca-dns", false, "localhost",
                  Trust::kPins, {"self"}, TlsFailure::kPinMismatch},
        HttpsCase{"DnsNameMismatchWithCa", "ca-other", false, "localhost", Trust::kCa, {},
                  TlsFailure::kNameMismatch},
        HttpsCase{"IpAddressMismatchWithCa", "ca-dns", false, "127.0.0.1", Trust::kCa, {},
                  TlsFailure::kNameMismatch},
        HttpsCase{"Expired", "expired", false, "localhost", Trust::kCa, {}, TlsFailure::kExpired},
        HttpsCase{"OnlyTls10", "ca-dns", true, "localhost", Trust::kCa, {},
                  TlsFailure::kHandshake}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FingerprintTest, ReadsHexDigitsWithColonsBlanksAndEitherCase) {
  const std::string digits(64, 'a');
  const std::optional<CertificateFingerprint> plain = ParseFingerprint(digits);
  ASSERT_TRUE(plain);
  EXPECT_EQ(FingerprintText(*plain).size(), 95u);
  EXPECT_EQ(FingerprintText(*plain).substr(0, 6), "AA:AA:");
  std::string spaced;
  for (size_t i = 0; i < 64; i += 2) spaced += (i ? (i % 4 ? ": " : "\t") : "") + std::string("AA");
  EXPECT_EQ(ParseFingerprint(spaced), plain);
  for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g",
                                std::string(), std::string(64, 'a') + "-"}) {
    EXPECT_FALSE(ParseFingerprint(bad)) << bad;
  }
}

}  // namespace
}  // namespace halvern::platform
