// The demo form as a program, run by the shell's tests like the real program.
// Its value option --note TEXT is written to standard output before the form
// is created; --hold MOMENT makes it wait for its test there (DemoForm.h);
// --version says "toolkit_demo 0.1-demo".
#include <iostream>
#include <optional>
#include <string>

#include "platform/toolkit/shell/ProgramEntry.h"
#include "platform/toolkit/shell/RunApplication.h"
#include "platform/toolkit/shell/WindowBackend.h"
#include "platform/toolkit/testing/DemoForm.h"

namespace {

int RunDemo(int argc, char** argv) {
  using namespace halvern::platform;
  std::optional<std::string> note;
  std::optional<std::string> hold;
  const ValueOption options[] = {
      {"--note", "TEXT", "a line the demo form writes when it is created", &note},
      {"--hold", "MOMENT", "wait for a line on standard input at start, create or destroy",
       &hold}};
#ifdef HALVERN_WINDOW_MODULE
  UseWindowModule(HALVERN_WINDOW_MODULE);
#endif
  return RunApplication(
      argc, argv, "0.1-demo",
      [&](TApplication& application) {
        if (note) std::cout << "note: " << *note << std::endl;
        testing::HoldIfAsked("start", hold.value_or(""));
        return std::make_unique<testing::DemoForm>(application, true, hold.value_or(""));
      },
      options);
}

}  // namespace

HALVERN_PROGRAM_ENTRY(RunDemo)
