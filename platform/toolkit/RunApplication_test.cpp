#include "platform/toolkit/RunApplication.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

namespace halvern::platform {
namespace {

// The demo program (HALVERN_DEMO_PROGRAM) run as a child process with its
// standard output and error read through pipes.
class DemoProcess {
 public:
  // `environment` changes the child's environment: "NAME=value" sets a
  // variable, "NAME" removes it.
  DemoProcess(std::vector<std::string> arguments,
              const std::vector<std::string>& environment = {}) {
    int out[2], err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      for (const std::string& change : environment) {
        const size_t equals = change.find('=');
        if (equals == std::string::npos) {
          unsetenv(change.c_str());
        } else {
          setenv(change.substr(0, equals).c_str(), change.c_str() + equals + 1, 1);
        }
      }
      std::vector<char*> argv{const_cast<char*>(HALVERN_DEMO_PROGRAM)};
      for (std::string& argument : arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
  }

  ~DemoProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_fd_);
    close(err_fd_);
  }

  // Reads standard output until it holds `line` (a whole line) or 30 s pass
  // (a bound for a broken program, not a measurement).
  bool WaitForLine(const std::string& line) {
    for (int waited = 0; waited < 300; ++waited) {
      if (out_.find(line + "\n") != std::string::npos) return true;
      pollfd ready{out_fd_, POLLIN, 0};
      if (poll(&ready, 1, 100) > 0 && !ReadSome(out_fd_, out_)) return false;
    }
    return false;
  }

  // Waits for the child's end, reading all its output; returns its exit code.
  int Wait() {
    while (ReadSome(out_fd_, out_)) {
    }
    while (ReadSome(err_fd_, err_)) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void Signal(int signal) { kill(pid_, signal); }
  const std::string& Out() const { return out_; }
  const std::string& Err() const { return err_; }

 private:
  static bool ReadSome(int fd, std::string& into) {
    char buffer[4096];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    into.append(buffer, static_cast<size_t>(got));
    return true;
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
};

const char kShown[] =
    "Halvern: Servidor: 10.0.0.5\n"
    "Halvern: Dispositivos:\n"
    "Halvern:   cam1=http://10.0.0.7\n"
    "Halvern:   lock2=http://10.0.0.8:8080\n"
    "Halvern: off\n"
    "Halvern: on\n"
    "Timer1Timer\n";

const std::vector<std::string> kDisplayVariables = {"DISPLAY", "WAYLAND_DISPLAY",
                                                    "QT_QPA_PLATFORM"};

class RunApplicationSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(RunApplicationSignalTest, HeadlessShowsTheWindowUntilASignalClosesIt) {
  DemoProcess demo({"--headless"});
  ASSERT_TRUE(demo.WaitForLine("Timer1Timer")) << demo.Out() << demo.Err();
  demo.Signal(GetParam());
  EXPECT_EQ(demo.Wait(), 0);
  EXPECT_EQ(demo.Out(), std::string(kShown) + "FormDestroy\n");
  EXPECT_EQ(demo.Err(), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, RunApplicationSignalTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return info.param == SIGINT ? "SIGINT" : "SIGTERM"; });

TEST(RunApplicationTest, WithoutADisplayRunsHeadlessAndSaysSo) {
  DemoProcess demo({}, kDisplayVariables);
  ASSERT_TRUE(demo.WaitForLine("Timer1Timer")) << demo.Out() << demo.Err();
  demo.Signal(SIGTERM);
  EXPECT_EQ(demo.Wait(), 0);
  EXPECT_EQ(demo.Out(), std::string(kShown) + "FormDestroy\n");
#ifdef HALVERN_HAVE_QT
  EXPECT_EQ(demo.Err(), "toolkit_demo: no display available, running headless\n");
#else
  EXPECT_EQ(demo.Err(), "toolkit_demo: built without the window, running headless\n");
#endif
}

#ifdef HALVERN_HAVE_QT
TEST(RunApplicationTest, WithADisplayOpensTheWindowUntilASignalClosesIt) {
  DemoProcess demo({}, {"QT_QPA_PLATFORM=offscreen"});
  ASSERT_TRUE(demo.WaitForLine("Timer1Timer")) << demo.Out() << demo.Err();
  demo.Signal(SIGTERM);
  EXPECT_EQ(demo.Wait(), 0);
  EXPECT_EQ(demo.Out(), "Timer1Timer\nFormDestroy\n") << "the window writes nothing";
  // Qt may add its own warnings (XDG_RUNTIME_DIR); ours would say "headless".
  EXPECT_EQ(demo.Err().find("headless"), std::string::npos) << demo.Err();
}
#endif

TEST(RunApplicationTest, HelpPrintsTheUsageAndEveryOption) {
  DemoProcess demo({"--help"});
  EXPECT_EQ(demo.Wait(), 0);
  EXPECT_EQ(demo.Out(),
            "Usage: toolkit_demo [--headless] [--note TEXT]\n"
            "Opens the window; with --headless it runs without one, writing what the window"
            " would show to standard output.\n"
            "Without a display (WAYLAND_DISPLAY, DISPLAY and QT_QPA_PLATFORM unset) it runs"
            " headless.\n"
            "Options:\n"
            "  --headless   run without the window\n"
            "  --note TEXT  a line the demo form writes when it is created\n"
            "  --help       print this help and exit\n");
  EXPECT_EQ(demo.Err(), "");
}

// The demo's value option reaches its form in either spelling.
TEST(RunApplicationTest, AValueOptionReachesTheProgram) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--headless", "--note", "a b"},
        std::vector<std::string>{"--note=a b", "--headless"}}) {
    DemoProcess demo(arguments);
    ASSERT_TRUE(demo.WaitForLine("Timer1Timer")) << demo.Out() << demo.Err();
    demo.Signal(SIGTERM);
    EXPECT_EQ(demo.Wait(), 0);
    EXPECT_EQ(demo.Out(), "note: a b\n" + std::string(kShown) + "FormDestroy\n");
  }
}

struct UsageErrorCase {
  std::vector<std::string> arguments;
  std::string error;
};

TEST(RunApplicationTest, AWrongCommandLineIsAnError) {
  const std::vector<UsageErrorCase> cases = {
      {{"--headless", "--verbose"}, "unknown argument \"--verbose\""},
      {{"--notes=x"}, "unknown argument \"--notes=x\""},
      {{"--note"}, "--note needs a value"},
      {{"--note="}, "--note needs a value"},
      {{"--note", "a", "--note=b"}, "--note given twice"},
  };
  for (const UsageErrorCase& c : cases) {
    DemoProcess demo(c.arguments);
    EXPECT_EQ(demo.Wait(), 2);
    EXPECT_EQ(demo.Out(), "");
    EXPECT_EQ(demo.Err(), "toolkit_demo: " + c.error + " (see toolkit_demo --help)\n");
  }
}

}  // namespace
}  // namespace halvern::platform
