// Shows the demo window on the display that Qt finds (run under
// `xvfb-run -a` for a real X server) and saves a picture of it to the file
// given as the only argument.
#include <QTimer>
#include <iostream>

#include "platform/toolkit/qt/QtApplication.h"
#include "platform/toolkit/testing/DemoForm.h"
#include "platform/toolkit/testing/qt/WindowPicture.h"

int main(int argc, char** argv) {
  using namespace halvern::platform;
  if (argc != 2) {
    std::cerr << "usage: toolkit_screenshot FILE.png\n";
    return 2;
  }
  QtApplication application("toolkit_screenshot");
  application.CreateForm([](TApplication& application) {
    return std::make_unique<testing::DemoForm>(application, false);
  });
  bool saved = false;
  // Half a second lets the window map and paint before the picture.
  QTimer::singleShot(500, [&] {
    saved = testing::SaveWindowPicture("Form2", argv[1]);
    application.MainForm()->Close();
  });
  application.Run();
  application.DestroyMainForm();
  return saved ? 0 : 1;
}
