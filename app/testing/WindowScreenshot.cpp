// Runs the bridge's real window on the display that Qt finds (run under
// `xvfb-run -a`) with the settings file given as the first argument, and
// saves a picture of it to the second once the indicator shows "on" (or
// after five seconds).
#include <QTimer>
#include <chrono>
#include <iostream>

#include "app/uHalvernClient.h"
#include "platform/toolkit/qt/QtApplication.h"
#include "platform/toolkit/testing/qt/WindowPicture.h"

int main(int argc, char** argv) {
  using namespace halvern;
  if (argc != 3) {
    std::cerr << "usage: window_screenshot SETTINGS.ini FILE.png\n";
    return 2;
  }
  platform::QtApplication application("window_screenshot");
  application.CreateForm([&](platform::TApplication& app) {
    return std::make_unique<app::TForm2>(app, argv[1]);
  });
  auto& form = static_cast<app::TForm2&>(*application.MainForm());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool saved = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (form.Label1.Caption() != "on" && std::chrono::steady_clock::now() < deadline) return;
    poll.stop();
    QTimer::singleShot(300, [&] {  // let the change paint
      saved = platform::testing::SaveWindowPicture("Form2", argv[2]);
      form.Close();
    });
  });
  poll.start(50);
  application.Run();
  application.DestroyMainForm();
  return saved ? 0 : 1;
}
