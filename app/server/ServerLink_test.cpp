// The bridge's server link as the settings file sets it up, against real
// peers: a websockets server (app/testing/link_server.py, plain or TLS with a
// test CA) and tinyproxy. The addresses are URLs with the server's own port,
// so these tests need no fixed port.

#include "app/server/ServerLink.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/testing/BridgeTest.h"
#include "app/testing/SettingsFolder.h"
#include "app/uHalvernClient.h"
#include "json/JSON.h"
#include "json/JSONParser.h"
#include "platform/http/testing/RawHttp.h"
#include "platform/net/testing/TestCertificates.h"
#include "platform/net/testing/TinyProxy.h"
#include "platform/toolkit/headless/HeadlessApplication.h"
#include "testing/PeerProcess.h"

namespace halvern::app {
namespace {

using halvern::testing::PeerProcess;
using platform::testing::TestCertificates;
using platform::testing::TinyProxy;
using testing::AwaitLine;

constexpr const char* kIniName = "HalvernClient.ini";

// One bridge window on the headless backend, on its own settings file, with
// what it writes to standard output and standard error.
class Bridge {
 public:
  explicit Bridge(const std::string& ini) {
    folder_.Write(kIniName, ini);
    form_ = &testing::OpenWindow(application_, folder_.File(kIniName));
  }
  TForm2& Form() const { return *form_; }
  // One tick of the supervisor's timer: an attempt while not connected, and
  // its outcome.
  void Attempt() const { testing::Tick(*form_); }
  std::string Output() const { return out_.str() + err_.str(); }
  std::string Errors() const { return err_.str(); }
  // Closes the window, which saves the settings, and returns the file.
  std::string CloseAndReadSettings() {
    application_.DestroyMainForm();
    return folder_.Read(kIniName);
  }
  platform::HeadlessApplication& Application() { return application_; }

 private:
  testing::SettingsFolder folder_;
  std::ostringstream out_;
  std::ostringstream err_;
  platform::HeadlessApplication application_{out_, err_};
  TForm2* form_ = nullptr;
};

// An active bridge with one device and these [server] lines besides active.
std::string Ini(const std::string& server_lines, const std::string& device_lines = "cam1=http://127.0.0.1:1\n") {
  return "[devices]\n" + device_lines + "[server]\n" + server_lines + "active=1\n";
}

class ServerLinkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certificates_ = std::make_unique<TestCertificates>(); }
  static void TearDownTestSuite() { certificates_.reset(); }

  // The link server, with TLS when a certificate is named.
  static std::unique_ptr<PeerProcess> StartServer(const std::string& certificate = "") {
    std::vector<std::string> args;
    if (!certificate.empty()) {
      args = {"--tls", certificates_->PeerFile(certificate + ".pem"),
              certificates_->PeerFile(certificate + ".key")};
    }
    return std::make_unique<PeerProcess>(PeerProcess::Python("app/testing/link_server.py", args));
  }
  static std::string Address(const char* scheme, const PeerProcess& server, const char* host,
                             const std::string& path = "/") {
    return std::string(scheme) + "://" + host + ":" + std::to_string(server.Port()) + path;
  }
  static std::string CaFileLine(const std::string& ca = "ca") {
    return "cafile=" + certificates_->File(ca + ".pem") + "\n";
  }

  static inline std::unique_ptr<TestCertificates> certificates_;
};

// --- wss:// and its certificate checks ----------------------------------------

TEST_F(ServerLinkTest, SecureUrlWithAPrivateCaConnectsAndTheAddressShowsAsWritten) {
  auto server = StartServer("good");
  const std::string address = Address("wss", *server, "localhost", "/bridge/v1?site=north");
  Bridge bridge(Ini("address=" + address + "\n" + CaFileLine()));
  bridge.Attempt();
  EXPECT_EQ(AwaitLine(*server, "OPEN "), "/bridge/v1?site=north&devices=cam1");
  EXPECT_EQ(bridge.Form().Label1.Caption(), "on");
  EXPECT_EQ(bridge.Form().Edit1.Text(), address);
  EXPECT_EQ(bridge.Errors(), "");
}

TEST_F(ServerLinkTest, AFailedVerificationIsReportedWithItsReasonAndRetried) {
  struct Case {
    const char* certificate;
    const char* ca;
    const char* reason;
  } cases[] = {
      {"good", "other-ca", "unable to get local issuer certificate"},
      {"good", "", "unable to get local issuer certificate"},
      {"wrong", "ca", "hostname mismatch"},
  };
  for (const Case& c : cases) {
    auto server = StartServer(c.certificate);
    const std::string cafile = *c.ca ? CaFileLine(c.ca) : "";
    Bridge bridge(Ini("address=" + Address("wss", *server, "localhost") + "\n" + cafile));
    TForm2& form = bridge.Form();
    const std::string failed = "link failed message=\"TLS handshake with localhost:" +
                               std::to_string(server->Port()) + " failed: " + c.reason + "\"";
    bridge.Attempt();
    EXPECT_EQ(server->ReadLine(testing::kLineWait), "HELLO") << c.reason;
    EXPECT_EQ(form.Timer1.Interval(), 5000u);
    bridge.Attempt();  // the supervisor's next attempt, after its delay
    EXPECT_EQ(server->ReadLine(testing::kLineWait), "HELLO") << c.reason;
    EXPECT_EQ(form.Timer1.Interval(), 10000u);
    // Each failure is logged with its reason and the wait before the next attempt.
    EXPECT_NE(bridge.Output().find(failed + " next_attempt_ms=5000\n"), std::string::npos)
        << bridge.Output();
    EXPECT_NE(bridge.Output().find(failed + " next_attempt_ms=10000\n"), std::string::npos);
    EXPECT_FALSE(form.FClient->Connected());
    EXPECT_EQ(form.Label1.Caption(), "off");
  }
}

// --- The token -------------------------------------------------------------------

TEST_F(ServerLinkTest, TheTokenArrivesAsBearerAuthorizationIsNeverShownAndIsKept) {
  constexpr const char* kToken = "eyJhbGciOi.J9-s3cr3t_T0ken~";
  auto server = StartServer();
  const std::string ini = Ini("address=" + Address("ws", *server, "127.0.0.1") + "\ntoken=" +
                              kToken + "\n");
  Bridge bridge(ini);
  testing::RunWhile(bridge.Application(), [&] {
    EXPECT_EQ(server->ReadLine(testing::kLineWait), "OPEN /?devices=cam1");
    EXPECT_EQ(server->ReadLine(testing::kLineWait), std::string("AUTHORIZATION Bearer ") + kToken);
  });
  EXPECT_NE(bridge.Output().find(": " + Address("ws", *server, "127.0.0.1") + "\n"),
            std::string::npos)
      << bridge.Output();
  EXPECT_EQ(bridge.CloseAndReadSettings(), ini);
  EXPECT_EQ(bridge.Output().find("s3cr3t"), std::string::npos) << bridge.Output();
}

TEST_F(ServerLinkTest, ATokenAHeaderCannotCarryIsRefusedUnshownAndNothingIsAttempted) {
  auto server = StartServer();
  const std::string ini =
      Ini("address=" + Address("ws", *server, "127.0.0.1") + "\ntoken=s3cr3t\x01x\n");
  Bridge bridge(ini);
  TForm2& form = bridge.Form();
  bridge.Attempt();
  EXPECT_EQ(form.FClient->URL, "");
  EXPECT_EQ(form.Label1.Caption(), "off");
  EXPECT_EQ(bridge.Errors(),
            "The token in [server] holds a character that an HTTP header cannot carry (only "
            "visible ASCII characters are allowed); no connection is made\n");
  EXPECT_EQ(bridge.CloseAndReadSettings(), ini);
}

// The status page's lines for the settings, on a free loopback port.
constexpr const char* kStatusPage = "[status]\nlisten=127.0.0.1:0\n";

// The warnings of the status page's /status document; {"unreadable"} when
// the page did not answer with a document that lists them.
std::vector<std::string> StatusWarnings(const TForm2& form) {
  const std::string body =
      platform::testing::RawRequest(form.FWatch->StatusPort(), "GET", "/status").body;
  const std::unique_ptr<TJSONarray> document = ParseJSON(body.c_str());
  const TJSONbase* list = document ? document->GetMember(u"warnings") : nullptr;
  if (!list) return {"unreadable"};
  std::vector<std::string> warnings;
  for (int32_t i = 0; i < list->Count(); ++i) {
    warnings.push_back(VarToAnsiString(list->GetItem(i)->Value()));
  }
  return warnings;
}

std::string TokenWarningLine() {
  return "link warning message=\"" + std::string(kTokenInClear) + "\"\n";
}

// A token over a plain ws:// link travels unencrypted: the log and /status
// say so from the start, and the bridge still connects and sends the token.
TEST_F(ServerLinkTest, ATokenOverAPlainLinkIsWarnedOfAndStillSent) {
  auto server = StartServer();
  Bridge bridge(Ini("address=" + Address("ws", *server, "127.0.0.1") + "\ntoken=s3cr3t\n") +
                kStatusPage);
  bridge.Attempt();
  EXPECT_EQ(AwaitLine(*server, "OPEN "), "/?devices=cam1");
  EXPECT_EQ(AwaitLine(*server, "AUTHORIZATION "), "Bearer s3cr3t");
  EXPECT_EQ(bridge.Form().Label1.Caption(), "on");
  const std::string output = bridge.Output();
  const size_t warning = output.find(TokenWarningLine());
  ASSERT_NE(warning, std::string::npos) << output;
  EXPECT_EQ(output.find(TokenWarningLine(), warning + 1), std::string::npos) << "once only";
  EXPECT_EQ(StatusWarnings(bridge.Form()), std::vector<std::string>{std::string(kTokenInClear)});
}

// Whether the token would travel unencrypted is told by the address alone
// (no attempt is made: no devices), in the log and on /status alike.
TEST_F(ServerLinkTest, OnlyATokenOverAPlainAddressIsWarnedOf) {
  const struct Case {
    const char* address;
    const char* token;
    bool warned;
  } cases[] = {
      {"10.0.0.5", "s3cr3t", true},  // a plain host is reached by ws://
      {"ws://10.0.0.5:8080/bridge", "s3cr3t", true},
      {"WS://10.0.0.5:8080/bridge", "s3cr3t", true},
      {"wss://10.0.0.5/bridge", "s3cr3t", false},
      {"ws://10.0.0.5:8080/bridge", "", false},
      {"10.0.0.5", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " token=" + c.token);
    const std::string token = *c.token ? std::string("token=") + c.token + "\n" : "";
    Bridge bridge(Ini("address=" + std::string(c.address) + "\n" + token, "") + kStatusPage);
    ASSERT_NE(bridge.Form().FWatch->StatusPort(), 0) << bridge.Output();
    EXPECT_EQ(bridge.Output().find(TokenWarningLine()) != std::string::npos, c.warned)
        << bridge.Output();
    EXPECT_EQ(StatusWarnings(bridge.Form()),
              c.warned ? std::vector<std::string>{std::string(kTokenInClear)}
                       : std::vector<std::string>{});
  }
}

// --- Through a real HTTP proxy ------------------------------------------------------

TEST_F(ServerLinkTest, PlainAndSecureLinksGoThroughTheConfiguredProxy) {
  for (const bool secure : {false, true}) {
    TinyProxy proxy("ann", "pa55");
    auto server = StartServer(secure ? "good" : "");
    const std::string address = secure ? Address("wss", *server, "localhost")
                                       : Address("ws", *server, "127.0.0.1");
    const std::string proxy_url = "http://ann:pa55@127.0.0.1:" + std::to_string(proxy.Port());
    Bridge bridge(Ini("address=" + address + "\nproxy=" + proxy_url + "\n" + CaFileLine()));
    bridge.Attempt();
    EXPECT_EQ(proxy.AwaitConnect(),
              (secure ? "localhost:" : "127.0.0.1:") + std::to_string(server->Port()));
    EXPECT_EQ(AwaitLine(*server, "OPEN "), "/?devices=cam1");
    EXPECT_EQ(bridge.Form().Label1.Caption(), "on");
    EXPECT_EQ(bridge.Output().find("pa55"), std::string::npos);
  }
}

TEST_F(ServerLinkTest, TheEnvironmentsProxyServesWhenTheFileNamesNone) {
  TinyProxy proxy;
  auto server = StartServer("good");
  ::setenv("https_proxy", proxy.Url().c_str(), 1);
  Bridge bridge(Ini("address=" + Address("wss", *server, "localhost") + "\n" + CaFileLine()));
  ::unsetenv("https_proxy");
  bridge.Attempt();
  EXPECT_EQ(proxy.AwaitConnect(), "localhost:" + std::to_string(server->Port()));
  EXPECT_EQ(AwaitLine(*server, "OPEN "), "/?devices=cam1");
}

TEST_F(ServerLinkTest, AProxysRefusalIsReportedWithItsStatusLineAndRetried) {
  TinyProxy proxy("ann", "pa55");
  auto server = StartServer();
  Bridge bridge(Ini("address=" + Address("ws", *server, "127.0.0.1") + "\nproxy=" + proxy.Url() +
                    "\n"));
  TForm2& form = bridge.Form();
  const std::string target = "127.0.0.1:" + std::to_string(server->Port());
  const std::string failed = "link failed message=\"The proxy 127.0.0.1:" +
                             std::to_string(proxy.Port()) + " refused the tunnel to " + target +
                             ": HTTP/1.0 407 Proxy Authentication Required\"";
  bridge.Attempt();
  EXPECT_EQ(proxy.AwaitConnect(), target);
  bridge.Attempt();  // the supervisor's next attempt, after its delay
  EXPECT_EQ(proxy.AwaitConnect(), target);
  EXPECT_EQ(form.Timer1.Interval(), 10000u);
  EXPECT_NE(bridge.Output().find(failed + " next_attempt_ms=5000\n"), std::string::npos)
      << bridge.Output();
  EXPECT_NE(bridge.Output().find(failed + " next_attempt_ms=10000\n"), std::string::npos);
  EXPECT_EQ(form.Label1.Caption(), "off");
}

// --- Device names and addresses -------------------------------------------------------

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0F];
  }
  return hex;
}

TEST_F(ServerLinkTest, AnyDeviceNameTheFileHoldsReachesTheServerIntact) {
  // The file is in Windows-1252; the server decodes UTF-8. "\x80" is the euro
  // sign, three bytes in UTF-8.
  struct Name {
    const char* in_file;
    const char* utf8;
  } names[] = {
      {"front door", "front door"}, {"a&b", "a&b"}, {"c,d", "c,d"},
      {"c\xE2m", "c\xC3\xA2m"},     {"\x80", "\xE2\x82\xAC"},   {"cam-1_A.z", "cam-1_A.z"},
  };
  std::string devices;
  std::string expected;
  for (const Name& name : names) {
    devices += std::string(name.in_file) + "=http://127.0.0.1:1\n";
    expected += (expected.empty() ? "" : ",") + Hex(name.utf8);
  }
  auto server = StartServer();
  Bridge bridge(Ini("address=" + Address("ws", *server, "127.0.0.1") + "\n", devices));
  bridge.Attempt();
  EXPECT_EQ(AwaitLine(*server, "DEVICES "), expected);
}

TEST_F(ServerLinkTest, AnAddressOfNoKnownFormIsRefusedAndNeverConnected) {
  auto server = StartServer();
  const std::string port = std::to_string(server->Port());
  const std::vector<std::string> addresses = {
       "127.0.0.1/evil/path", "127.0.0.1:" + port + "/", "127.0.0.1:" + port,
        "host?x=1&devices=other", "host#x", "ws://127.0.0.1:" + port + "/?devices=other",
        "ws://127.0.0.1:" + port + "/#x", "ws://user:pw@127.0.0.1:" + port + "/",
        "http://127.0.0.1:" + port + "/", "::1"};
  for (const std::string& address : addresses) {
    Bridge bridge(Ini("address=" + address + "\n"));
    TForm2& form = bridge.Form();
    bridge.Attempt();
    EXPECT_EQ(form.FClient->URL, "") << address;
    EXPECT_EQ(form.Label1.Caption(), "off") << address;
    EXPECT_EQ(bridge.Errors().rfind("Server address \"" + address + "\" refused: ", 0), 0u)
        << bridge.Errors();
    EXPECT_EQ(bridge.Form().Edit1.Text(), address);
  }
}

}  // namespace
}  // namespace halvern::app
