// The program HalvernClient as an integrator runs it: a copy beside its own
// settings file, a real server on port 7001 and a real device.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "app/relay/RelaySettings.h"

#include "app/testing/BridgeServer.h"
#include "app/testing/BridgeTest.h"
#include "app/testing/SettingsFolder.h"
#include "app/testing/SilentListener.h"
#include "platform/http/testing/HttpPeer.h"
#include "testing/PeerProcess.h"

namespace halvern::app {
namespace {

using namespace std::chrono_literals;
using halvern::testing::PeerProcess;

constexpr auto kLineWait = 20s;
// How many times its size reading one message may take: see
// docs/operations.md ("Memory").
constexpr size_t kLargestMessageFactor = 3;

class HalvernClientTest : public ::testing::Test {
 protected:
  // Copies the program into the test's folder, where it finds its settings.
  HalvernClientTest() { std::filesystem::copy_file(HALVERN_PROGRAM, Program()); }

  std::string Program() const { return folder_.File("HalvernClient"); }

  std::unique_ptr<PeerProcess> Start(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {Program()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return std::make_unique<PeerProcess>(argv, 0ms, PeerProcess::Announces::kNothing);
  }

  // The lines the program writes until one equals `last` (inclusive).
  static std::vector<std::string> LinesUntil(PeerProcess& program, const std::string& last) {
    std::vector<std::string> lines;
    while (auto line = program.ReadLine(kLineWait)) {
      lines.push_back(*line);
      if (*line == last) break;
    }
    return lines;
  }

  testing::SettingsFolder folder_;
};

// The cases that put the central server on its fixed port 7001.
class HalvernClientBridgeTest : public HalvernClientTest {
 protected:
  void SetUp() override {
    if (testing::ServerPortTaken()) GTEST_SKIP() << "port 7001 is taken by another program";
  }
};

TEST_F(HalvernClientTest, HelpListsEveryOption) {
  auto program = Start({"--help"});
  std::vector<std::string> lines;
  while (auto line = program->ReadLine(kLineWait)) lines.push_back(*line);
  EXPECT_EQ(program->Wait(kLineWait), 0);
  for (const std::string option :
       {"  --headless ", "  --settings PATH ", "  --log-requests ", "  --check ", "  --json ",
        "  --no-devices ", "  --version ", "  --help "}) {
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.starts_with(option); }),
              1)
        << option;
  }
}

// The version is the package's, the one the build was made with.
TEST_F(HalvernClientTest, VersionPrintsTheProgramsNameAndThePackagesVersion) {
  auto program = Start({"--version"});
  EXPECT_EQ(program->ReadLine(kLineWait), "HalvernClient " HALVERN_VERSION);
  EXPECT_EQ(program->ReadLine(kLineWait), std::nullopt);
  EXPECT_EQ(program->Wait(kLineWait), 0);
}

TEST_F(HalvernClientBridgeTest, HeadlessBridgeConnectsRelaysAndSavesItsSettingsOnSigterm) {
  platform::testing::HttpPeer device;
  ASSERT_NE(device.Port(), 0);
  auto bridge_server = testing::StartBridgeServer();
  PeerProcess& server = *bridge_server;
  // "$1" is read as 1 and written back as "1": the file changes only when saved.
  folder_.Write("HalvernClient.ini",
                "[devices]\ncam1=" + device.Url("") + "\n[server]\naddress=127.0.0.1\nactive=$1\n");

  auto program = Start({"--headless"});
  const std::vector<std::string> shown = LinesUntil(*program, "Halvern: on");
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), "Halvern: on");
  EXPECT_NE(std::find(shown.begin(), shown.end(), "Halvern: Servidor: 127.0.0.1"), shown.end());
  EXPECT_EQ(server.ReadLine(kLineWait), "OPEN /?devices=cam1");

  server.WriteLine(R"(SEND {"requestId":"7","deviceId":"cam1","targetUrl":"status/200/ok"})");
  EXPECT_EQ(server.ReadLine(kLineWait), "REPLY 202020202020202020373230306f6b");

  program->Signal(SIGTERM);
  EXPECT_EQ(program->Wait(kLineWait), 0);
  EXPECT_EQ(server.ReadLine(kLineWait), "CLOSED");
  EXPECT_EQ(folder_.Read("HalvernClient.ini"),
            "[devices]\ncam1=" + device.Url("") + "\n[server]\naddress=127.0.0.1\nactive=1\n");
}

// The other requests to end the program (a closed terminal sends SIGHUP) end
// it as SIGTERM does: the link is closed, the settings are saved ("$1" comes
// back as "1") and the exit status is 0; headless and, where built, in the
// window.
TEST_F(HalvernClientBridgeTest, SighupAndSigintEndTheProgramAsSigtermDoes) {
  const std::string settings =
      "[devices]\ncam1=http://127.0.0.1:1\n[server]\naddress=127.0.0.1\nactive=$1\n";
  const std::string saved =
      "[devices]\ncam1=http://127.0.0.1:1\n[server]\naddress=127.0.0.1\nactive=1\n";
  const struct {
    const char* name;
    int signal;
    bool window;
  } cases[] = {
      {"SIGHUP headless", SIGHUP, false},
      {"SIGINT headless", SIGINT, false},
#ifdef HALVERN_HAVE_QT
      {"SIGHUP in the window", SIGHUP, true},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bridge_server = testing::StartBridgeServer();
    folder_.Write("HalvernClient.ini", settings);
    if (c.window) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    auto program = Start(c.window ? std::vector<std::string>{} : std::vector<std::string>{
                                                                     "--headless"});
    EXPECT_EQ(bridge_server->ReadLine(kLineWait), "OPEN /?devices=cam1");
    program->Signal(c.signal);
    EXPECT_EQ(program->Wait(kLineWait), 0);
    EXPECT_EQ(bridge_server->ReadLine(kLineWait), "CLOSED");
    EXPECT_EQ(folder_.Read("HalvernClient.ini"), saved);
  }
}

// A settings file saved as UTF-8 without a byte-order mark (as Linux editors
// and today's Notepad write it) names its devices as a Windows-1252 file
// does: the connection URL, the relay and the saved file agree, and the file
// is written back byte for byte but for "active".
TEST_F(HalvernClientBridgeTest, AUtf8SettingsFileWithoutAMarkNamesItsDevicesRight) {
  platform::testing::HttpPeer device;
  ASSERT_NE(device.Port(), 0);
  const struct {
    const char* name;
    std::string device;  // "portão" in the file's encoding
  } cases[] = {
      {"Utf8WithoutMark", "port\xC3\xA3o"},
      {"Windows1252", "port\xE3o"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bridge_server = testing::StartBridgeServer();
    const std::string devices = "[devices]\n" + c.device + "=" + device.Url("") + "\n";
    folder_.Write("HalvernClient.ini", devices + "[server]\naddress=127.0.0.1\nactive=$1\n");
    auto program = Start({"--headless"});
    EXPECT_EQ(bridge_server->ReadLine(kLineWait), "OPEN /?devices=port%C3%A3o");
    bridge_server->WriteLine(
        R"(SEND {"requestId":"8","deviceId":"port\u00e3o","targetUrl":"status/200/ok"})");
    EXPECT_EQ(testing::ReplyOf(bridge_server->ReadLine(kLineWait).value_or("")), "         8200ok");
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(kLineWait), 0);
    EXPECT_EQ(folder_.Read("HalvernClient.ini"),
              devices + "[server]\naddress=127.0.0.1\nactive=1\n");
  }
}

// A server that accepts the connection and never answers the handshake: the
// attempt waits on its own thread, so SIGTERM ends the program at once, not
// after the attempt's 10 s bound, and the settings are written (active=$1
// comes back as active=1).
TEST_F(HalvernClientBridgeTest, SigtermDuringAStalledHandshakeEndsTheProgramAtOnceAndSaves) {
  testing::SilentListener server(7001);
  folder_.Write("HalvernClient.ini",
                "[devices]\ncam1=http://127.0.0.1:1\n[server]\naddress=127.0.0.1\nactive=$1\n");
  auto program = Start({"--headless"});
  ASSERT_TRUE(server.AwaitConnection(kLineWait));
  program->Signal(SIGTERM);
  // Well inside the handshake's 10 s bound that a blocked main thread sat out.
  EXPECT_EQ(program->Wait(5s), 0);
  EXPECT_EQ(folder_.Read("HalvernClient.ini"),
            "[devices]\ncam1=http://127.0.0.1:1\n[server]\naddress=127.0.0.1\nactive=1\n");
}

// Cameras behind Basic and Digest authentication, with the password in the
// base URL: raw, percent-encoded, wrong, and for a device that cannot be
// reached. Requests pass with the right password, and no output of the
// program (standard output and error together, and the failure reply) shows
// any of them.
TEST_F(HalvernClientTest, DevicePasswordsAuthenticateAndAppearInNoOutput) {
  using platform::testing::HttpPeer;
  HttpPeer device;
  ASSERT_NE(device.Port(), 0);
  auto bridge_server = testing::StartBridgeServer();
  PeerProcess& server = *bridge_server;
  const std::string devices = "[devices]\n"
      "basic=" + device.UrlWith("admin:p@ss:w0rd", "/basic") + "\n"
      "digest=" + device.UrlWith("admin:p%40ss%3Aw0rd", "/digest") + "\n"
      "wrong=" + device.UrlWith("admin:n0t-the-pw", "/digest") + "\n"
      "down=http://admin:p@ss:w0rd@127.0.0.1:1/\n";
  folder_.Write("HalvernClient.ini", devices + "[server]\naddress=127.0.0.1\nactive=1\n");

  PeerProcess program({"/bin/sh", "-c", "exec \"$0\" --headless 2>&1", Program()}, 0ms,
                      PeerProcess::Announces::kNothing);
  std::vector<std::string> output = LinesUntil(program, "Halvern: on");
  EXPECT_NE(std::find(output.begin(), output.end(),
                      "Halvern:   basic=http://admin:***@127.0.0.1:" + std::to_string(device.Port()) +
                          "/basic"),
            output.end());
  EXPECT_EQ(server.ReadLine(kLineWait), "OPEN /?devices=basic,digest,wrong,down");

  const struct {
    const char* request;
    const char* reply;
  } exchanges[] = {
      {R"({"requestId":"1","deviceId":"basic","targetUrl":"a"})", "         1200basic a"},
      {R"({"requestId":"2","deviceId":"digest","targetUrl":"b","content":"cG9zdGVk"})",
       "         2200posted"},
      {R"({"requestId":"3","deviceId":"wrong","targetUrl":"c"})", "         3401who are you"},
  };
  for (const auto& exchange : exchanges) {
    server.WriteLine(std::string("SEND ") + exchange.request);
    EXPECT_EQ(testing::ReplyOf(server.ReadLine(kLineWait).value_or("")), exchange.reply);
  }
  // The unreachable device is answered with the reason, which names no password.
  server.WriteLine(R"(SEND {"requestId":"4","deviceId":"down","targetUrl":"d"})");
  std::vector<std::string> replies = {testing::ReplyOf(server.ReadLine(kLineWait).value_or(""))};
  EXPECT_TRUE(replies.back().starts_with("         4502")) << replies.back();

  program.Signal(SIGTERM);
  while (auto line = program.ReadLine(kLineWait)) output.push_back(*line);
  EXPECT_EQ(program.Wait(kLineWait), 0);
  std::string all;
  for (const std::string& line : output) all += line + "\n";
  for (const std::string& reply : replies) all += reply + "\n";
  for (const char* secret : {"p@ss", "w0rd", "p%40ss", "n0t-the-pw"}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in:\n" << all;
  }
  EXPECT_EQ(folder_.Read("HalvernClient.ini"), devices + "[server]\naddress=127.0.0.1\nactive=1\n");
}

// Requests running and waiting at SIGTERM: the program aborts the exchange,
// drops the waiting requests, closes the link and saves its settings. (It
// once crashed here, relaying a waiting request through a client already
// gone.) Ending takes well under a second; the bound only has to be shorter
// than the exchange time limit to tell an aborted exchange from a finished one.
TEST_F(HalvernClientTest, SigtermWithRequestsWaitingEndsAtOnceAndSavesTheSettings) {
  auto held = testing::StartHeldDevice();
  auto bridge_server = testing::StartBridgeServer();
  PeerProcess& server = *bridge_server;
  // "$1" comes back as "1" only when the program really saves.
  const std::string devices = "[devices]\nheld=" + testing::BaseUrlOf(*held) + "\n";
  folder_.Write("HalvernClient.ini", devices + "[server]\naddress=127.0.0.1\nactive=$1\n");
  auto program = Start({"--headless"});
  EXPECT_EQ(server.ReadLine(kLineWait), "OPEN /?devices=held");
  for (const char* name : {"a", "b", "c"}) {
    server.WriteLine(std::string(R"(SEND {"requestId":"1","deviceId":"held","targetUrl":"hold/)") +
                     name + R"("})");
  }
  EXPECT_EQ(held->ReadLine(kLineWait), "HELD a");

  const auto signalled = std::chrono::steady_clock::now();
  program->Signal(SIGTERM);
  EXPECT_EQ(program->Wait(10s), 0);
  const auto ending = std::chrono::steady_clock::now() - signalled;
  RecordProperty("ending_ms", static_cast<int>(
                                  std::chrono::duration_cast<std::chrono::milliseconds>(ending)
                                      .count()));
  EXPECT_EQ(server.ReadLine(kLineWait), "CLOSED");
  EXPECT_EQ(folder_.Read("HalvernClient.ini"), devices + "[server]\naddress=127.0.0.1\nactive=1\n");
  held->WriteLine("RELEASE *");
  // Only the running request ever reached the device.
  EXPECT_EQ(held->ReadLine(1s), std::nullopt);
}

// The process running `program` (found by its executable's path), or 0.
int ProcessOf(const std::string& program) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::error_code error;
    const auto exe = std::filesystem::read_symlink(entry.path() / "exe", error);
    if (!error && exe == program) return std::atoi(entry.path().filename().c_str());
  }
  return 0;
}

// The peak resident memory of process `pid` so far (VmHWM), in bytes.
std::optional<size_t> PeakResidentBytes(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("VmHWM:")) continue;
    std::istringstream fields(line.substr(6));
    size_t kib = 0;
    fields >> kib;
    return kib * 1024;
  }
  return std::nullopt;
}

// The worst-case peak of the whole program by docs/operations.md ("Memory")
// when the server's largest message has `largest_message` bytes.
size_t PeakBound(const RelaySettings& relay, size_t largest_message) {
  constexpr size_t kMiB = size_t{1} << 20;
  return 64 * kMiB + kLargestMessageFactor * largest_message + relay.max_waiting_bytes +
         static_cast<size_t>(relay.parallel) * (3 * relay.max_body + kMiB);
}

// A flood of large requests at many devices: the bridge answers those that
// would pass its memory bound (the default 64 MiB) with 503 at once, holds
// no more than the bound, and its peak resident memory stays under the
// documented formula. Only meaningful without sanitizers, whose shadow
// memory and quarantine are not the program's.
TEST_F(HalvernClientBridgeTest, AFloodOfLargeRequestsStaysUnderTheDocumentedPeak) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's memory is not the program's";
#endif
  constexpr int kHeldDevices = 16;
  constexpr int kRequests = 48;
  constexpr size_t kRequestBody = size_t{2} << 20;
  auto held = testing::StartHeldDevice();
  platform::testing::HttpPeer large;
  ASSERT_NE(large.Port(), 0);
  auto bridge_server = testing::StartBridgeServer();
  PeerProcess& server = *bridge_server;

  RelaySettings relay;
  relay.parallel = 4;
  relay.max_body = size_t{1} << 20;
  std::string devices = "[devices]\n", held_names, large_names;
  for (int i = 0; i < kHeldDevices; ++i) {
    const std::string name = "d" + std::to_string(i);
    devices += name + "=" + testing::BaseUrlOf(*held) + "\n";
    held_names += (i > 0 ? "," : "") + name;
  }
  for (int i = 0; i < relay.parallel; ++i) {
    const std::string name = "big" + std::to_string(i);
    devices += name + "=" + large.Url("") + "\n";
    large_names += (i > 0 ? "," : "") + name;
  }
  folder_.Write("HalvernClient.ini",
                devices + "[server]\naddress=127.0.0.1\nactive=1\n[relay]\nparallel=" +
                    std::to_string(relay.parallel) + "\nmax_body=" +
                    std::to_string(relay.max_body) + "\n");
  auto program = Start({"--headless"});
  ASSERT_EQ(testing::AwaitLine(server, "OPEN "), "/?devices=" + held_names + "," + large_names);
  const int pid = ProcessOf(Program());
  ASSERT_NE(pid, 0);

  // Every worker sends answers of max_body bytes, all at once.
  server.WriteLine("FLOOD 16 0 sized/" + std::to_string(relay.max_body) + " " + large_names);
  for (int replies = 0; replies < 16;) {
    const std::optional<std::string> line = server.ReadLine(kLineWait);
    ASSERT_TRUE(line) << "only " << replies << " replies";
    if (*line == "FLOODED") continue;
    ASSERT_GT(line->size(), size_t{2} << 20) << line->substr(0, 200);
    ++replies;
  }

  // Then requests of 2 MiB each pile up behind devices that do not answer:
  // 96 MiB in all, of which the bridge may hold 64 MiB.
  server.WriteLine("FLOOD " + std::to_string(kRequests) + " " + std::to_string(kRequestBody) +
                   " hold/x " + held_names);
  // The server pings once every request is sent; the pong comes once the
  // bridge has read them all.
  server.WriteLine("PING");
  int over_bound = 0;
  for (;;) {
    const std::optional<std::string> line = server.ReadLine(kLineWait);
    ASSERT_TRUE(line) << "no PONG";
    if (*line == "PONG") break;
    if (*line == "FLOODED") continue;
    const std::string reply = testing::ReplyOf(*line);
    EXPECT_NE(reply.find("503Device d"), std::string::npos) << reply;
    EXPECT_NE(reply.find(" is not asked: the bridge holds its limit of 67108864 bytes"),
              std::string::npos)
        << reply;
    ++over_bound;
  }
  const std::optional<size_t> peak = PeakResidentBytes(pid);
  EXPECT_GT(over_bound, 0);
  EXPECT_LE(static_cast<size_t>(kRequests - over_bound),
            RelaySettings::kDefaultMaxWaitingBytes / kRequestBody);

  held->WriteLine("RELEASE *");
  program->Signal(SIGTERM);
  EXPECT_EQ(program->Wait(20s), 0);
  ASSERT_TRUE(peak);
  // The largest message: a request of kRequestBody bytes in base64, with
  // its members (a few hundred bytes at most).
  const size_t bound = PeakBound(relay, (kRequestBody + 2) / 3 * 4 + 512);
  RecordProperty("peak_mib", static_cast<int>(*peak >> 20));
  RecordProperty("bound_mib", static_cast<int>(bound >> 20));
  EXPECT_LT(*peak, bound) << "peak " << (*peak >> 20) << " MiB, bound " << (bound >> 20)
                          << " MiB";
}

// A server that stopped reading while a long reply is being written to it,
// then SIGTERM: the stalled write is cut short (it once held the link's lock
// for the whole 30 s write bound, and the stop took 27 s), and the program
// ends within the 5 s a service manager may be given, its settings saved.
TEST_F(HalvernClientBridgeTest, SigtermWhileTheServerReadsNothingEndsWithinFiveSecondsAndSaves) {
  platform::testing::HttpPeer device;
  ASSERT_NE(device.Port(), 0);
  auto bridge_server = testing::StartBridgeServer();
  PeerProcess& server = *bridge_server;
  const std::string devices = "[devices]\ncam1=" + device.Url("") + "\n";
  folder_.Write("HalvernClient.ini", devices + "[server]\naddress=127.0.0.1\nactive=$1\n");
  auto program = Start({"--headless"});
  EXPECT_EQ(server.ReadLine(kLineWait), "OPEN /?devices=cam1");
  server.WriteLine("MUTE");
  // 24 MiB: more than every buffer between the bridge and the server holds.
  server.WriteLine(R"(SEND {"requestId":"1","deviceId":"cam1","targetUrl":"sized/25165824"})");
  server.WriteLine("STUFFED 65536");
  ASSERT_EQ(server.ReadLine(kLineWait), "STUFFED");

  const auto signalled = std::chrono::steady_clock::now();
  program->Signal(SIGTERM);
  EXPECT_EQ(program->Wait(5s), 0);
  RecordProperty("ending_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   std::chrono::steady_clock::now() - signalled)
                                                   .count()));
  EXPECT_EQ(folder_.Read("HalvernClient.ini"), devices + "[server]\naddress=127.0.0.1\nactive=1\n");
}

#ifdef HALVERN_HAVE_QT
TEST_F(HalvernClientBridgeTest, WindowOnTheOffscreenPlatformConnectsAndSavesItsSettingsOnSigterm) {
  auto bridge_server = testing::StartBridgeServer();
  PeerProcess& server = *bridge_server;
  // "-3" is active and written back as "1": the file changes only when saved.
  const std::string settings =
      "[devices]\nlock2=http://127.0.0.1:1\n[server]\naddress=127.0.0.1\nactive=-3\n";
  folder_.Write("HalvernClient.ini", settings);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  auto program = Start({});
  EXPECT_EQ(server.ReadLine(kLineWait), "OPEN /?devices=lock2");
  program->Signal(SIGTERM);
  EXPECT_EQ(program->Wait(kLineWait), 0);
  EXPECT_EQ(server.ReadLine(kLineWait), "CLOSED");
  EXPECT_EQ(folder_.Read("HalvernClient.ini"),
            "[devices]\nlock2=http://127.0.0.1:1\n[server]\naddress=127.0.0.1\nactive=1\n");
}
#endif

}  // namespace
}  // namespace halvern::app
