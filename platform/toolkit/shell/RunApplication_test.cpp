#include "platform/toolkit/shell/RunApplication.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/toolkit/testing/DemoProcess.h"
#include "platform/toolkit/testing/EndRequests.h"
#ifdef _WIN32
#include "platform/toolkit/win32/WindowsApi.h"
#endif

namespace halvern::platform {
namespace {

using testing::EndRequest;
using testing::EndRequests;

// The demo program (HALVERN_DEMO_PROGRAM) as a child process.
class DemoProcess : public testing::DemoProcess {
 public:
  explicit DemoProcess(std::vector<std::string> arguments,
                       const std::vector<std::string>& environment = {})
      : testing::DemoProcess(HALVERN_DEMO_PROGRAM, std::move(arguments), environment) {}
};

const char kShown[] =
    "Halvern: Servidor: 10.0.0.5\n"
    "Halvern: Dispositivos:\n"
    "Halvern:   cam1=http://10.0.0.7\n"
    "Halvern:   lock2=http://10.0.0.8:8080\n"
    "Halvern: off\n"
    "Halvern: on\n"
    "Timer1Timer\n";

[[maybe_unused]] const std::vector<std::string> kDisplayVariables = {"DISPLAY", "WAYLAND_DISPLAY",
                                                    "QT_QPA_PLATFORM"};

class RunApplicationSignalTest : public ::testing::TestWithParam<EndRequest> {};

TEST_P(RunApplicationSignalTest, HeadlessShowsTheWindowUntilASignalClosesIt) {
  DemoProcess demo({"--headless"});
  ASSERT_TRUE(demo.WaitForLine("Timer1Timer")) << demo.Out() << demo.Err();
  demo.RequestEnd(GetParam());
  EXPECT_EQ(demo.Wait(), 0);
  EXPECT_EQ(demo.Out(), std::string(kShown) + "FormDestroy\n");
  EXPECT_EQ(demo.Err(), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, RunApplicationSignalTest, ::testing::ValuesIn(EndRequests()),
                         [](const auto& info) { return std::string(info.param.name); });

// The last of the system's end requests (SIGTERM, the service manager's).
const EndRequest& Stop() {
  return EndRequests().back();
}

// What the headless demo shows until its first tick, which turns it "on".
const char kShownBeforeTheTick[] =
    "Halvern: Servidor: 10.0.0.5\n"
    "Halvern: Dispositivos:\n"
    "Halvern:   cam1=http://10.0.0.7\n"
    "Halvern:   lock2=http://10.0.0.8:8080\n"
    "Halvern: off\n";

// A moment of the program's life at which the demo holds (--hold) while a
// request to end comes.
struct EndMoment {
  const char* name;
  const char* hold;  // the demo's --hold MOMENT
  // Whether the loop runs before the hold: the request that ends the loop
  // comes first, and the one under test comes during the end.
  bool after_the_loop;
  std::string out;  // the demo's whole output
};

void PrintTo(const EndMoment& moment, std::ostream* out) {
  *out << moment.name;
}

class RunApplicationEndMomentTest : public ::testing::TestWithParam<EndMoment> {};

// From the program's first instruction to its last, a request to end ends it
// in order: a request before the loop runs closes the form as soon as it is
// shown (the form is made and destroyed whole, the timer never ticks); one
// during the end changes nothing, the end being under way. The exit status is
// 0 every time, never the request's own end of the process.
TEST_P(RunApplicationEndMomentTest, ARequestAtAnyMomentEndsTheProgramInOrder) {
  const EndMoment& moment = GetParam();
  DemoProcess demo({"--headless", "--hold", moment.hold});
  if (moment.after_the_loop) {
    ASSERT_TRUE(demo.WaitForLine("Timer1Timer")) << demo.Out() << demo.Err();
    demo.RequestEnd(Stop());
  }
  ASSERT_TRUE(demo.WaitForLine(std::string("holding ") + moment.hold)) << demo.Out() << demo.Err();
  for (const EndRequest& request : EndRequests()) demo.RequestEnd(request);
  demo.Release();
  EXPECT_EQ(demo.Wait(), 0);
#ifdef _WIN32
  // A console event reaches the program's handler on a thread of its own,
  // after the release maybe: the program may have run its loop meanwhile
  // (ticked), but it ends in order all the same.
  const std::string& out = demo.Out();
  EXPECT_TRUE(out.starts_with(moment.out.substr(0, moment.out.find("Halvern: off\n")))) << out;
  EXPECT_TRUE(out.ends_with("FormDestroy\n")) << out;
#else
  // A signal is pending for the program once kill returns, before the release.
  EXPECT_EQ(demo.Out(), moment.out);
#endif
  EXPECT_EQ(demo.Err(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Moments, RunApplicationEndMomentTest,
    ::testing::Values(
        EndMoment{"BeforeTheFormIsMade", "start", false,
                  "holding start\n" + std::string(kShownBeforeTheTick) + "FormDestroy\n"},
        EndMoment{"WhileTheFormIsCreated", "create", false,
                  "holding create\n" + std::string(kShownBeforeTheTick) + "FormDestroy\n"},
        EndMoment{"WhileTheFormIsDestroyed", "destroy", true,
                  std::string(kShown) + "holding destroy\nFormDestroy\n"}),
    [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
TEST(RunApplicationTest, WithoutADisplayRunsHeadlessAndSaysSo) {
  DemoProcess demo({}, kDisplayVariables);
  ASSERT_TRUE(demo.WaitForLine("Timer1Timer")) << demo.Out() << demo.Err();
  demo.RequestEnd(Stop());
  EXPECT_EQ(demo.Wait(), 0);
  EXPECT_EQ(demo.Out(), std::string(kShown) + "FormDestroy\n");
#ifdef HALVERN_HAVE_QT
  EXPECT_EQ(demo.Err(), "toolkit_demo: no display available, running headless\n");
#else
  EXPECT_EQ(demo.Err(), "toolkit_demo: built without the window, running headless\n");
#endif
}
#endif

#ifdef HALVERN_HAVE_QT
TEST(RunApplicationTest, WithADisplayOpensTheWindowUntilASignalClosesIt) {
  DemoProcess demo({}, {"QT_QPA_PLATFORM=offscreen"});
  ASSERT_TRUE(demo.WaitForLine("Timer1Timer")) << demo.Out() << demo.Err();
  demo.RequestEnd(Stop());
  EXPECT_EQ(demo.Wait(), 0);
  EXPECT_EQ(demo.Out(), "Timer1Timer\nFormDestroy\n") << "the window writes nothing";
  // Qt may add its own warnings (XDG_RUNTIME_DIR); ours would say "headless".
  EXPECT_EQ(demo.Err().find("headless"), std::string::npos) << demo.Err();
}
#endif

#ifdef _WIN32
struct SessionWindowSearch {
  DWORD process;
  HWND found = nullptr;
};

BOOL CALLBACK FindSessionWindow(HWND window, LPARAM search_address) {
  auto* search = reinterpret_cast<SessionWindowSearch*>(search_address);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  wchar_t name[32] = {};
  GetClassNameW(window, name, std::size(name));
  if (process != search->process || std::wstring_view(name) != L"HalvernSession") return TRUE;
  search->found = window;
  return FALSE;
}

// Log-off and shutdown reach a program that has loaded user32 as messages to
// its top-level windows, and Windows ends it once they have returned: the
// program has to have shut down before its answer to WM_ENDSESSION.
TEST(RunApplicationTest, SessionEndShutsTheProgramDownBeforeItAnswers) {
  DemoProcess demo({"--headless"});
  ASSERT_TRUE(demo.WaitForLine("Timer1Timer")) << demo.Out() << demo.Err();
  SessionWindowSearch search{static_cast<DWORD>(demo.Id())};
  EnumWindows(FindSessionWindow, reinterpret_cast<LPARAM>(&search));
  ASSERT_NE(search.found, nullptr);
  DWORD_PTR answer = 0;
  ASSERT_TRUE(SendMessageTimeoutW(search.found, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF,
                                  SMTO_NORMAL, 30000, &answer));
  EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE)) << "the program lets the session end";
  // Returns when the program has ended (its end ends the answering thread).
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, search.process);
  SendMessageTimeoutW(search.found, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 60000,
                      &answer);
  EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_OBJECT_0) << "answered before the end";
  CloseHandle(process);
  EXPECT_EQ(demo.Wait(), 0);
  EXPECT_EQ(demo.Out(), std::string(kShown) + "FormDestroy\n");
}

// Windows always opens the window (under Wine: on the X display the test runs with).
TEST(RunApplicationTest, WithoutArgumentsOpensTheWindowUntilCtrlCClosesIt) {
  DemoProcess demo({});
  ASSERT_TRUE(demo.WaitForLine("Timer1Timer")) << demo.Out() << demo.Err();
  demo.RequestEnd(Stop());
  EXPECT_EQ(demo.Wait(), 0);
  EXPECT_EQ(demo.Out(), "Timer1Timer\nFormDestroy\n") << "the window writes nothing";
  EXPECT_EQ(demo.Err(), "");
}
#endif

TEST(RunApplicationTest, HelpPrintsTheUsageAndEveryOption) {
  DemoProcess demo({"--help"});
  EXPECT_EQ(demo.Wait(), 0);
  EXPECT_EQ(demo.Out(),
            "Usage: toolkit_demo [--headless] [--note TEXT] [--hold MOMENT]\n"
            "Opens the window; with --headless it runs without one, writing what the window"
            " would show to standard output.\n"
#ifndef _WIN32
            "Without a display (WAYLAND_DISPLAY, DISPLAY and QT_QPA_PLATFORM unset), or without"
            " the package halvern-desktop, it runs headless.\n"
#endif
            "Options:\n"
            "  --headless     run without the window\n"
            "  --note TEXT    a line the demo form writes when it is created\n"
            "  --hold MOMENT  wait for a line on standard input at start, create or destroy\n"
            "  --version      print the program's name and version and exit\n"
            "  --help         print this help and exit\n");
  EXPECT_EQ(demo.Err(), "");
}

// --version answers alone, whatever else the line holds, and opens nothing.
TEST(RunApplicationTest, VersionPrintsTheProgramsNameAndVersion) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--version"}, std::vector<std::string>{"--headless", "--version"},
        std::vector<std::string>{"--version", "--note=x"}}) {
    DemoProcess demo(arguments);
    EXPECT_EQ(demo.Wait(), 0);
    EXPECT_EQ(demo.Out(), "toolkit_demo 0.1-demo\n");
    EXPECT_EQ(demo.Err(), "");
  }
}

// The demo's value option reaches its form in either spelling.
TEST(RunApplicationTest, AValueOptionReachesTheProgram) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--headless", "--note", "a b"},
        std::vector<std::string>{"--note=a b", "--headless"}}) {
    DemoProcess demo(arguments);
    ASSERT_TRUE(demo.WaitForLine("Timer1Timer")) << demo.Out() << demo.Err();
    demo.RequestEnd(Stop());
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
      {{"--version=1"}, "unknown argument \"--version=1\""},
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
