// HalvernClient --check, the program itself, against real peers: a websockets
// server that accepts or refuses the handshake
// (app/check/testing/check_server.py), HTTP devices
// (platform/http/testing/HttpPeer.py), a port where nothing listens, and
// settings files that must come out of every run byte for byte as they went in.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/testing/BridgeServer.h"
#include "app/testing/SettingsFolder.h"
#include "platform/http/testing/ConnectionPeer.h"
#include "platform/http/testing/HttpPeer.h"
#include "platform/net/testing/TestCertificates.h"
#include "testing/PeerProcess.h"

namespace halvern::app::check {
namespace {

using namespace std::chrono_literals;
using halvern::testing::PeerProcess;
using platform::testing::HttpPeer;

constexpr auto kLineWait = 20s;
constexpr const char* kIniName = "HalvernClient.ini";
// Nothing listens on port 1 of the loopback address: a connection is refused.
constexpr const char* kDeadPort = "1";

// One run of the program: what it printed (standard output and error) and
// how it ended.
struct CheckRun {
  std::vector<std::string> lines;
  std::optional<int> exit_code;

  std::string Text() const {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }
  bool Says(const std::string& part) const { return Text().find(part) != std::string::npos; }
};

// A settings file in which "{server}", "{refusing}" and "{device}" stand for
// the ports of the peers.
class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(device_.Port(), 0) << "the HTTP device did not start";
    ASSERT_NE(server_->Port(), 0);
    ASSERT_NE(refusing_->Port(), 0);
  }

  // Runs HalvernClient --check on `settings` (placeholders filled in; no
  // file at all for nullptr) with `arguments`, and checks that the file is
  // left byte for byte as written (or still missing).
  CheckRun Check(const char* settings, const std::vector<std::string>& arguments = {}) {
    const std::string written = settings ? Filled(settings) : std::string();
    if (settings) folder_.Write(kIniName, written);
    std::vector<std::string> argv = {
        "/bin/sh",       "-c",      "exec \"$@\" 2>&1", "sh",
        HALVERN_PROGRAM, "--check", "--settings",       folder_.File(kIniName)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    PeerProcess process(argv, 0ms, PeerProcess::Announces::kNothing);
    CheckRun run;
    while (auto line = process.ReadLine(kLineWait)) run.lines.push_back(*line);
    run.exit_code = process.Wait(kLineWait);
    EXPECT_EQ(folder_.Read(kIniName), written) << "the check changed the settings file";
    if (!settings) {
      EXPECT_FALSE(std::filesystem::exists(folder_.File(kIniName)));
    }
    return run;
  }

  std::string Filled(std::string text) const {
    const std::map<std::string, std::string> ports = {
        {"{server}", std::to_string(server_->Port())},
        {"{refusing}", std::to_string(refusing_->Port())},
        {"{device}", std::to_string(device_.Port())},
        {"{dead}", kDeadPort}};
    for (const auto& [name, port] : ports) {
      for (size_t at = text.find(name); at != std::string::npos; at = text.find(name)) {
        text.replace(at, name.size(), port);
      }
    }
    return text;
  }

  testing::SettingsFolder folder_;
  HttpPeer device_;
  std::unique_ptr<PeerProcess> server_ =
      std::make_unique<PeerProcess>(PeerProcess::Python("app/check/testing/check_server.py"));
  std::unique_ptr<PeerProcess> refusing_ = std::make_unique<PeerProcess>(
      PeerProcess::Python("app/check/testing/check_server.py", {"--refuse", "401"}));
};

// Cases of one shape: a settings file, the arguments, the exit status and
// what the report must say (in this order).
struct CheckCase {
  const char* name;
  const char* settings;
  std::vector<std::string> arguments;
  int exit_code;
  std::vector<std::string> says;
};

void PrintTo(const CheckCase& one, std::ostream* out) {
  *out << one.name;
}

const CheckCase kCases[] = {
    {"HealthyServerAndTwoDevicesExitZeroWithEachStepReported",
     "[devices]\ncam1=http://127.0.0.1:{device}/status/200/hello\n"
     "lock2=http://admin:secret@127.0.0.1:{device}/api\n"
     "[server]\naddress=ws://127.0.0.1:{server}/halvern\nactive=1\n",
     {},
     0,
     {"Settings", "  ok       file: ", "HalvernClient.ini (Windows-1252)", "Server",
      "  ok       url: ws://127.0.0.1:{server}/halvern?devices=cam1,lock2",
      "  ok       lookup: 127.0.0.1: 127.0.0.1 (", "  ok       connect: 127.0.0.1:{server} (",
      "  ok       handshake: HTTP/1.1 101 Switching Protocols (",
      "  ok       close: closed at once with 1000", "Devices",
      "  ok       cam1: http://127.0.0.1:{device}/status/200/hello: 200 in ", ": \"hello/\"",
      "  ok       lock2: http://admin:***@127.0.0.1:{device}/api: 200 in ",
      "Summary: everything answers; exit status 0"}},
    {"UnreachableServerExitsOneNamingTheStepAndTheReason",
     "[devices]\ncam1=http://127.0.0.1:{device}/\n[server]\naddress=ws://127.0.0.1:{dead}/\n"
     "active=1\n",
     {"--no-devices"},
     1,
     {"  ok       lookup: 127.0.0.1: 127.0.0.1",
      "  failed   connect: Cannot connect to 127.0.0.1:{dead}: Connection refused",
      "  skipped  devices: --no-devices", "Summary: failed: server: connect; exit status 1"}},
    {"RefusedHandshakeShowsTheServersStatus",
     "[devices]\ncam1=http://127.0.0.1:{device}/\n[server]\naddress=ws://127.0.0.1:{refusing}/\n"
     "token=s3cret-token\nactive=1\n",
     {"--no-devices"},
     1,
     {"with Authorization: Bearer ***", "  ok       connect: 127.0.0.1:{refusing}",
      "  failed   handshake: HTTP/1.1 401 Unauthorized",
      "Summary: failed: server: handshake; exit status 1"}},
    {"DeadDeviceAndDeviceAnswering500ExitOneBothNamed",
     "[devices]\nok=http://127.0.0.1:{device}/\ndead=http://127.0.0.1:{dead}\n"
     "broken=http://127.0.0.1:{device}/status/500/oops\n"
     "[server]\naddress=ws://127.0.0.1:{server}/\nactive=1\n",
     {},
     1,
     {"  ok       handshake: HTTP/1.1 101", "  ok       ok: http://127.0.0.1:{device}/: 200 in ",
      "  failed   dead: http://127.0.0.1:{dead}: unreachable: ",
      "  failed   broken: http://127.0.0.1:{device}/status/500/oops: 500 in ", ": \"oops/\"",
      "Summary: failed: devices: dead, devices: broken; exit status 1"}},
    {"FiveFaultyLinesEachReportedWithItsNumberAndTheBridgeStillWorks",
     "[devices]\n"                             // 1
     "cam1=http://127.0.0.1:{device}/\n"       // 2
     "lamp\n"                                  // 3: no "="
     "CAM1=http://127.0.0.1:{device}/other\n"  // 4: the name again
     "[server]\n"                              // 5
     "address=ws://127.0.0.1:{server}/\n"      // 6
     "tokken=x\n"                              // 7: unknown key
     "token=abc\n"                             // 8: token over ws://
     "active=1\n"                              // 9
     "[relay]\n"                               // 10
     "parallel=500\n",                         // 11: out of range
     {"--no-devices"},
     0,
     {"  warning  line 3: [devices] lamp: a device line without \"=\"; the device has no base "
      "URL; its requests are refused",
      "  warning  line 4: [devices] CAM1=http://127.0.0.1:{device}/other: the device name stands "
      "twice (first on line 2); requests for it go to the device of line 2",
      "  warning  line 7: [server] tokken=x: unknown key in [server]; ignored",
      "  warning  line 8: [server] token=***: the token on a plain ws:// link travels "
      "unencrypted; the bridge sends it anyway",
      "  warning  line 11: [relay] parallel=500: out of range 1..64; the bridge uses 64",
      "  ok       handshake: HTTP/1.1 101", "Summary: everything answers; exit status 0"}},
    {"SettingsWithoutAnAddressCannotBeUsedAndExitTwo",
     "[devices]\ncam1=http://127.0.0.1:{device}/\n[server]\naddress=\n[relay]\nmax_body=0\n",
     {"--no-devices"},
     2,
     {"  warning  line 6: [relay] max_body=0: out of range 1..268435456; the bridge uses 1",
      "  failed   address: no server address in [server]: the bridge makes no connection",
      "  skipped  link: ", "Summary: failed: settings: address; exit status 2"}},
    {"AnInactiveBridgeIsNotReadyAndSaysHowToSwitchItOn",
     "[devices]\ncam1=http://127.0.0.1:{device}/\n[server]\naddress=ws://127.0.0.1:{server}/\n"
     "active=0\n",
     {"--no-devices"},
     1,
     {"  failed   active: the bridge is switched off (active=0 or no active in [server]): it "
      "makes no connection until \"Ativo\" is ticked in its window or active=1 is set in [server]",
      "  ok       handshake: HTTP/1.1 101", "Summary: failed: settings: active; exit status 1"}},
    {"NoActiveKeyIsInactiveToo",
     "[devices]\ncam1=http://127.0.0.1:{device}/\n[server]\naddress=ws://127.0.0.1:{server}/\n",
     {"--no-devices"},
     1,
     {"  failed   active: the bridge is switched off",
      "Summary: failed: settings: active; exit status 1"}},
    // A section the bridge cannot use: its device is answered 502 by the
    // bridge itself, so the check reports that answer and does not ask it
    // (the device's port is dead: asking would say "unreachable").
    {"ADeviceTheBridgeAnswersItselfFailsWithThatAnswerAndIsNotAsked",
     "[devices]\ncam1=https://127.0.0.1:{dead}/\nlamp\n[server]\naddress=ws://127.0.0.1:{server}/\n"
     "active=1\n[device cam1]\npin=12:34\n",
     {},
     1,
     {"  failed   cam1: https://127.0.0.1:{dead}/: the bridge answers its requests 502 \"Device "
      "cam1 cannot be asked: [device cam1] pin: '12:34' is not a SHA-256 fingerprint (64 hex "
      "digits)\" without asking it",
      "  failed   lamp: (no base URL): the bridge answers its requests 502 \"Device lamp has no "
      "absolute http:// or https:// base URL\" without asking it",
      "Summary: failed: devices: cam1, devices: lamp; exit status 1"}},
    {"AMissingSettingsFileCannotBeUsedAndIsNotMade",
     nullptr,
     {"--no-devices"},
     2,
     {"HalvernClient.ini does not exist: the bridge would start inactive, with no devices",
      "  skipped  link: ", "Summary: failed: settings: file; exit status 2"}},
};

class CheckCaseTest : public CheckTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckCaseTest, ReportsEachStepInOrderAndExitsAsItWarrants) {
  const CheckCase& one = GetParam();
  const CheckRun run = Check(one.settings, one.arguments);
  EXPECT_EQ(run.exit_code, one.exit_code) << run.Text();
  const std::string text = run.Text();
  size_t at = 0;
  for (const std::string& part : one.says) {
    const size_t found = text.find(Filled(part), at);
    ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << Filled(part) << "\n"
                                        << text;
    at = found + 1;
  }
  EXPECT_EQ(text.find("secret"), std::string::npos) << "a password or token shown";
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckCaseTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CheckTest, TheServerSeesTheDevicesAnnouncedAndALinkClosedWith1000) {
  const CheckRun run = Check(
      "[devices]\ncam1=http://127.0.0.1:{device}/\n"
      "[server]\naddress=ws://127.0.0.1:{server}/x\nactive=1\n",
      {"--no-devices"});
  EXPECT_EQ(run.exit_code, 0) << run.Text();
  EXPECT_EQ(server_->ReadLine(kLineWait), "OPEN /x?devices=cam1");
  EXPECT_EQ(server_->ReadLine(kLineWait), "CLOSED 1000");
}

// The devices are asked at the same time (in rounds of kDevicesAtOnce), yet
// each is reported once, with its own answer, in the table's order.
TEST_F(CheckTest, AHundredDevicesAreEachReportedOnceWithTheirOwnAnswerInTableOrder) {
  std::string settings = "[server]\naddress=ws://127.0.0.1:{server}/\nactive=1\n[devices]\n";
  std::vector<std::string> says;
  for (int i = 0; i < 100; ++i) {
    const std::string name = "d" + std::to_string(1000 + i);
    settings += name + "=http://127.0.0.1:{device}/status/200/" + name + "\n";
    says.push_back("  ok       " + name + ": http://127.0.0.1:{device}/status/200/" + name +
                   ": 200 in ");
    says.push_back(" ms: \"" + name + "/\"\n");
  }
  const CheckRun run = Check(settings.c_str());
  EXPECT_EQ(run.exit_code, 0) << run.Text();
  const std::string text = run.Text();
  size_t at = 0;
  for (const std::string& part : says) {
    const size_t found = text.find(Filled(part), at);
    ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << Filled(part) << "\n"
                                        << text;
    at = found + 1;
  }
}

// The report for scripts, read by Python's json module, says what the report
// for people says: the same items with the same verdicts and statuses, the
// same failures and exit status.
TEST_F(CheckTest, TheJsonReportCarriesTheSameFactsAsTheReportForPeople) {
  const char* settings =
      "[devices]\nok=http://127.0.0.1:{device}/\ndead=http://127.0.0.1:{dead}\n"
      "broken=http://127.0.0.1:{device}/status/500/oops\n"
      "[server]\naddress=ws://127.0.0.1:{server}/\nfoo=1\nactive=1\n";
  const CheckRun people = Check(settings);
  const CheckRun json = Check(settings, {"--json"});
  ASSERT_EQ(json.lines.size(), 1u) << json.Text();
  EXPECT_EQ(json.exit_code, people.exit_code);
  folder_.Write("report.json", json.lines[0]);
  PeerProcess reader(
      PeerProcess::Python("app/check/testing/report_facts.py", {folder_.File("report.json")}), 0ms,
      PeerProcess::Announces::kNothing);
  std::vector<std::string> facts;
  while (auto line = reader.ReadLine(kLineWait)) facts.push_back(*line);
  // Each item: its step, name, verdict and status, if it has one.
  const struct {
    const char* step;
    const char* name;
    const char* verdict;
    const char* status;
  } items[] = {
      {"settings", "file", "ok", nullptr},    {"settings", "line 7", "warning", nullptr},
      {"server", "url", "ok", nullptr},       {"server", "lookup", "ok", nullptr},
      {"server", "connect", "ok", nullptr},   {"server", "handshake", "ok", "101"},
      {"server", "close", "ok", "1000"},      {"devices", "ok", "ok", "200"},
      {"devices", "dead", "failed", nullptr}, {"devices", "broken", "failed", "500"},
  };
  std::vector<std::string> expected;
  for (const auto& item : items) {
    expected.push_back(std::string(item.step) + " " + item.name + " " + item.verdict +
                       (item.status ? std::string(" ") + item.status : std::string()));
    // The report for people names the same item with the same verdict.
    const std::string verdict = item.verdict;
    EXPECT_TRUE(
        people.Says("  " + verdict + std::string(9 - verdict.size(), ' ') + item.name + ": "))
        << expected.back() << "\n"
        << people.Text();
  }
  for (const char* line :
       {"failed devices: dead", "failed devices: broken", "exit_status 1", "END"}) {
    expected.push_back(line);
  }
  EXPECT_EQ(facts, expected);
  EXPECT_TRUE(people.Says("Summary: failed: devices: dead, devices: broken; exit status 1"));
}

// wss://: the TLS layer's verdict on the server's certificate, trusted or
// with the reason it is not, through the bridge's own client and cafile, and
// what the certificate says either way.
TEST_F(CheckTest, ASecureLinkShowsWhetherTheServersCertificateIsTrustedAndWhyNot) {
  const platform::testing::TestCertificates certificates;
  const struct {
    const char* certificate;
    const char* ca;
    int exit_code;
    const char* verdict;
    const char* reason;
  } cases[] = {
      {"good", "ca", 0, "  ok       tls: TLSv1.",
       ": trusted (certificate chain and host name checked)"},
      {"good", "other-ca", 1, "  failed   tls: TLSv1.",
       ": not trusted: unable to get local issuer certificate"},
      {"good", nullptr, 1, "  failed   tls: TLSv1.",
       ": not trusted: unable to get local issuer certificate"},
      {"wrong", "ca", 1, "  failed   tls: TLSv1.", ": not trusted: hostname mismatch"},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(std::string(one.certificate) + " " + (one.ca ? one.ca : "(system roots)"));
    PeerProcess server(
        PeerProcess::Python("app/testing/link_server.py",
                            {"--tls", certificates.PeerFile(std::string(one.certificate) + ".pem"),
                             certificates.PeerFile(std::string(one.certificate) + ".key")}));
    const std::string port = std::to_string(server.Port());
    std::string settings =
        "[devices]\ncam1=http://127.0.0.1:{device}/\n[server]\naddress=wss://"
        "localhost:" +
        port + "/\nactive=1\n";
    if (one.ca) settings += "cafile=" + certificates.File(std::string(one.ca) + ".pem") + "\n";
    const CheckRun run = Check(settings.c_str(), {"--no-devices"});
    EXPECT_EQ(run.exit_code, one.exit_code) << run.Text();
    const std::string text = run.Text();
    size_t at = 0;
    for (const std::string& part :
         {"  ok       connect: localhost:" + port, std::string(one.verdict),
          std::string(", certificate CN="), std::string(", issued by CN="),
          std::string(", expires 20"), std::string(" UTC (in "), one.reason + std::string("\n")}) {
      const size_t found = text.find(part, at);
      ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << part << "\n" << text;
      at = found + part.size();
    }
  }
}

// A self-signed HTTPS device: the check names the "pin=" line that would
// trust its certificate; with that line in the device's section the device
// answers, its certificate checked against the pin and its fingerprint
// shown, and the check ends with 0.
TEST_F(CheckTest, ASelfSignedDeviceGetsThePinLineThatTrustsItAndAnswersWithIt) {
  const platform::testing::CertificateFolder certificates;
  ASSERT_TRUE(certificates.Ready());
  platform::testing::ConnectionPeer device({"--tls", certificates.Pem("self")});
  ASSERT_NE(device.Port(), 0);
  const std::string settings = "[devices]\ncam1=" + device.Url("https://127.0.0.1", "/") +
                               "\n[server]\naddress=ws://127.0.0.1:{server}/\nactive=1\n";
  const CheckRun untrusted = Check(settings.c_str());
  EXPECT_EQ(untrusted.exit_code, 1) << untrusted.Text();
  const std::string text = untrusted.Text();
  const std::string marker = "add to [device cam1]: ";
  const size_t at = text.find(marker);
  ASSERT_NE(at, std::string::npos) << text;
  const std::string pin = text.substr(at + marker.size(), text.find('\n', at) - at - marker.size());
  std::string digits = pin;
  std::erase(digits, ':');
  EXPECT_EQ(digits, "pin=" + certificates.Fingerprint("self"));

  const CheckRun pinned = Check((settings + "[device cam1]\n" + pin + "\n").c_str());
  EXPECT_EQ(pinned.exit_code, 0) << pinned.Text();
  EXPECT_TRUE(pinned.Says(
      "(certificate checked: pin, sha256 Fingerprint=" + pin.substr(pin.find('=') + 1) + ")"))
      << pinned.Text();
}

// A device's own section as the bridge reads it: a pin that is no
// fingerprint and a keepalive out of range are reported with their lines, as
// is a section of a device the table lacks.
TEST_F(CheckTest, DeviceSectionLinesTheBridgeCannotTakeAreReportedWithTheirNumbers) {
  const CheckRun run = Check(
      "[devices]\ncam1=http://127.0.0.1:{device}/\n[server]\naddress=ws://127.0.0.1:{server}/\n"
      "active=1\n[device cam1]\npin=12:34\nkeepalive=90\ncolour=red\n[device ghost]\n"
      "keepalive=5\n",
      {"--no-devices"});
  EXPECT_EQ(run.exit_code, 0) << run.Text();
  for (const char* says :
       {"line 7", "pin: '12:34' is not a SHA-256 fingerprint", "line 8",
        "the bridge keeps connections for 60 s", "line 9", "unknown key in [device cam1]",
        "line 10", "a [device NAME] section without a device"}) {
    EXPECT_TRUE(run.Says(says)) << says << "\n" << run.Text();
  }
}

// A base URL with accented letters, in a file of the code page as Notepad
// writes it: the device sees the path the bridge would ask for, in UTF-8.
TEST_F(CheckTest, ADeviceIsAskedForTheUrlTheBridgeWouldAsk) {
  const CheckRun run = Check(
      "[devices]\nc\xE2mera=http://127.0.0.1:{device}/c\xE2mera/\n[server]\n"
      "address=ws://127.0.0.1:{server}/\nactive=1\n");
  EXPECT_EQ(run.exit_code, 0) << run.Text();
  EXPECT_TRUE(run.Says(": 200 in ")) << run.Text();
  EXPECT_TRUE(run.Says(" ms: \"/c%C3%A2mera/\"")) << run.Text();
}

// A settings path with accented letters is shown as it is, converted once.
TEST_F(CheckTest, ASettingsPathWithAccentedLettersIsShownAsItIs) {
  const std::string folder = folder_.File("c\xC3\xA2mera");
  const auto system_path = [](const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
  };
  std::filesystem::create_directory(system_path(folder));
  const std::string path = folder + "/" + kIniName;
  std::ofstream(system_path(path), std::ios::binary) << Filled(
      "[devices]\ncam1=http://127.0.0.1:{device}/\n[server]\n"
      "address=ws://127.0.0.1:{server}/\nactive=1\n");
  PeerProcess process({"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh", HALVERN_PROGRAM, "--check",
                       "--no-devices", "--settings", path},
                      0ms, PeerProcess::Announces::kNothing);
  CheckRun run;
  while (auto line = process.ReadLine(kLineWait)) run.lines.push_back(*line);
  EXPECT_EQ(process.Wait(kLineWait), 0) << run.Text();
  EXPECT_TRUE(run.Says("  ok       file: " + path + " (Windows-1252)")) << run.Text();
}

// Ctrl+C or SIGTERM while a device holds its answer ends the check at once:
// the report so far, a line saying it was interrupted, and 130 or 143, as a
// shell reports a program ended by that signal.
TEST_F(CheckTest, ASignalWhileADeviceHoldsItsAnswerEndsTheCheckAtOnce) {
  const std::unique_ptr<PeerProcess> held = testing::StartHeldDevice();
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    folder_.Write(kIniName, Filled("[devices]\ncam1=" + testing::BaseUrlOf(*held) +
                                   "/hold/a\n[server]\naddress=ws://127.0.0.1:{server}/\n"
                                   "active=1\n"));
    PeerProcess process({"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh", HALVERN_PROGRAM, "--check",
                         "--settings", folder_.File(kIniName)},
                        0ms, PeerProcess::Announces::kNothing);
    ASSERT_EQ(held->ReadLine(kLineWait), "HELD a/");  // the base URL, with its slash
    process.Signal(signal);
    CheckRun run;
    while (auto line = process.ReadLine(kLineWait)) run.lines.push_back(*line);
    run.exit_code = process.Wait(kLineWait);
    EXPECT_EQ(run.exit_code, 128 + signal) << run.Text();
    // Ended by the request, not by the step's bound: the device never answered.
    EXPECT_FALSE(run.Says("timed out")) << run.Text();
    EXPECT_TRUE(run.Says("  ok       handshake: HTTP/1.1 101")) << run.Text();
    EXPECT_TRUE(run.Says("  failed   interrupted: the check was interrupted (signal " +
                         std::to_string(signal) + ")"))
        << run.Text();
    EXPECT_TRUE(run.Says("Summary: failed: devices: interrupted; exit status " +
                         std::to_string(128 + signal)))
        << run.Text();
    held->WriteLine("RELEASE *");
  }
}

// Options of the check alone are a mistake on the command line.
TEST_F(CheckTest, JsonOrNoDevicesWithoutCheckIsAUsageError) {
  for (const char* option : {"--json", "--no-devices"}) {
    std::vector<std::string> argv = {"/bin/sh",    "-c",  "exec \"$@\" 2>&1", "sh", HALVERN_PROGRAM,
                                     "--headless", option};
    PeerProcess process(argv, 0ms, PeerProcess::Announces::kNothing);
    std::vector<std::string> lines;
    while (auto line = process.ReadLine(kLineWait)) lines.push_back(*line);
    EXPECT_EQ(process.Wait(kLineWait), 2) << option;
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find(std::string(option) + " goes with --check"), std::string::npos)
        << lines[0];
  }
}

}  // namespace
}  // namespace halvern::app::check
