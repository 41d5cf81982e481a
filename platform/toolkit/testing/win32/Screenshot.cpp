// Shows the demo window on the Win32 backend and saves a picture of it to the
// file given as the only argument. Under Wine it needs an X display: run it
// in `xvfb-run -a` (scripts/windows/screenshot.sh does).
#include <iostream>

#include "platform/toolkit/testing/DemoForm.h"
#include "platform/toolkit/testing/win32/WindowPicture.h"
#include "platform/toolkit/win32/Win32Application.h"
#include "platform/toolkit/win32/Win32FormWindow.h"

namespace {

// Half a second lets the window map and paint before the picture.
constexpr UINT kPaintedAfterMs = 500;

std::string g_file;
halvern::platform::TApplication* g_application = nullptr;
bool g_saved = false;

void CALLBACK TakePicture(HWND, UINT, UINT_PTR timer, DWORD) {
  using namespace halvern::platform;
  KillTimer(nullptr, timer);
  g_saved = testing::SaveWindowPicture(FindWindowW(kFormWindowClass, nullptr), g_file);
  g_application->MainForm()->Close();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace halvern::platform;
  if (argc != 2) {
    std::cerr << "usage: toolkit_screenshot FILE.png\n";
    return 2;
  }
  g_file = argv[1];
  Win32Application application("toolkit_screenshot");
  g_application = &application;
  application.CreateForm([](TApplication& application) {
    return std::make_unique<testing::DemoForm>(application, false);
  });
  SetTimer(nullptr, 0, kPaintedAfterMs, TakePicture);
  application.Run();
  application.DestroyMainForm();
  return g_saved ? 0 : 1;
}
