// The demo form as a program, run by the shell's tests like the real program.
#include "platform/toolkit/RunApplication.h"
#include "platform/toolkit/testing/DemoForm.h"

int main(int argc, char** argv) {
  using namespace halvern::platform;
  return RunApplication(argc, argv, [](TApplication& application) {
    return std::make_unique<testing::DemoForm>(application, true);
  });
}
