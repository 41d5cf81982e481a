// The program HalvernClient asked to stop (SIGTERM, as systemd's restart and
// reconfigure loops send it, SIGINT, SIGHUP) at the moments of its start-up
// and of its end: every time it ends in order, exit status 0, its settings
// file written back whole.
#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/testing/BridgeServer.h"
#include "app/testing/SettingsFolder.h"
#include "app/testing/SilentListener.h"
#include "testing/PeerProcess.h"

namespace halvern::app {
namespace {

using namespace std::chrono_literals;
using halvern::testing::PeerProcess;

constexpr auto kLineWait = 20s;

// The settings the program starts with; "$1" is read as 1 and written back as
// "1", so the file changes only when it is saved.
const char kSettings[] = "[devices]\ncam1=http://127.0.0.1:1\n[server]\naddress=127.0.0.1\nactive=$1\n";
const char kSaved[] = "[devices]\ncam1=http://127.0.0.1:1\n[server]\naddress=127.0.0.1\nactive=1\n";

// The end requests of the system, SIGTERM first.
const int kRequests[] = {SIGTERM, SIGINT, SIGHUP};

// Blocks the end requests in the calling thread while it lives, so that a
// child started meanwhile begins its life with them pending.
class BlockedRequests {
 public:
  BlockedRequests() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kRequests) sigaddset(&set, signal);
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~BlockedRequests() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  BlockedRequests(const BlockedRequests&) = delete;
  BlockedRequests& operator=(const BlockedRequests&) = delete;

 private:
  sigset_t previous_;
};

// What one case holds: its settings folder, the program and its peers.
struct Scene {
  Scene() {
    std::filesystem::copy_file(HALVERN_PROGRAM, folder.File("HalvernClient"));
    folder.Write("HalvernClient.ini", kSettings);
  }
  void Start() {
    program = std::make_unique<PeerProcess>(
        std::vector<std::string>{folder.File("HalvernClient"), "--headless"}, 0ms,
        PeerProcess::Announces::kNothing);
  }
  void RequestAll() {
    for (const int signal : kRequests) program->Signal(signal);
  }

  testing::SettingsFolder folder;
  std::unique_ptr<PeerProcess> server;
  std::unique_ptr<testing::SilentListener> silent_server;
  std::unique_ptr<PeerProcess> program;
};

// A moment at which the requests come: `stop` starts the program in the
// scene (with the peers it needs) and sends them.
struct StopMoment {
  std::string name;
  std::function<void(Scene&)> stop;
};

void PrintTo(const StopMoment& moment, std::ostream* out) {
  *out << moment.name;
}

const std::vector<StopMoment>& StopMoments() {
  static const std::vector<StopMoment> moments = {
      // The program starts with the requests waiting, the earliest they can
      // reach it: before its first instruction (a request sent before the
      // program has begun would end its parent's copy, not the program).
      {"WaitingAtTheFirstInstruction",
       [](Scene& scene) {
         BlockedRequests blocked;
         scene.Start();
         scene.RequestAll();
       }},
      // The first attempt has reached the server, which never answers it.
      {"DuringTheFirstAttempt",
       [](Scene& scene) {
         scene.silent_server = std::make_unique<testing::SilentListener>(7001);
         scene.Start();
         ASSERT_TRUE(scene.silent_server->AwaitConnection(kLineWait));
         scene.RequestAll();
       }},
      // SIGTERM ends the link; the server has seen it closed while the
      // program saves its settings and ends, when the others come.
      {"DuringTheEnd",
       [](Scene& scene) {
         scene.server = testing::StartBridgeServer();
         scene.Start();
         ASSERT_EQ(scene.server->ReadLine(kLineWait), "OPEN /?devices=cam1");
         scene.program->Signal(SIGTERM);
         ASSERT_EQ(scene.server->ReadLine(kLineWait), "CLOSED");
         scene.RequestAll();
       }},
  };
  return moments;
}

// Under a sanitizer its runtime loads and starts before the program's first
// instruction, for longer than the moments below: the promise is the
// program's, so they are left out there.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// SIGTERM a few milliseconds after exec, while the loader and the libraries'
// start-up may still run: the program blocks the requests at its first
// instruction, so from 5 ms on each one waits for the program to take it.
// Three tries at each moment.
std::vector<StopMoment> EarlyMoments() {
  std::vector<StopMoment> moments;
  for (const int ms : {5, 10, 20}) {
    for (int attempt = 1; attempt <= 3; ++attempt) {
      moments.push_back({"SigtermAt" + std::to_string(ms) + "msAfterExec_" + std::to_string(attempt),
                         [ms](Scene& scene) {
                           scene.Start();
                           std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                           scene.program->Signal(SIGTERM);
                         }});
    }
  }
  return moments;
}
#endif

class HalvernClientStopTest : public ::testing::TestWithParam<StopMoment> {
 protected:
  void SetUp() override {
    if (testing::ServerPortTaken()) GTEST_SKIP() << "port 7001 is taken by another program";
  }
};

TEST_P(HalvernClientStopTest, EndsInOrderWithItsSettingsSaved) {
  Scene scene;
  GetParam().stop(scene);
  ASSERT_NE(scene.program, nullptr);
  const std::optional<int> status = scene.program->Wait(kLineWait);
  // Not ended (a request never heard): no stop of the scene would end it.
  if (!status && !HasFatalFailure()) scene.program->Signal(SIGKILL);
  EXPECT_EQ(status, 0) << "the program did not end in order";
  EXPECT_EQ(scene.folder.Read("HalvernClient.ini"), kSaved);
}

INSTANTIATE_TEST_SUITE_P(Moments, HalvernClientStopTest, ::testing::ValuesIn(StopMoments()),
                         [](const auto& info) { return info.param.name; });
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
INSTANTIATE_TEST_SUITE_P(Start, HalvernClientStopTest, ::testing::ValuesIn(EarlyMoments()),
                         [](const auto& info) { return info.param.name; });
#endif

}  // namespace
}  // namespace halvern::app
