// The main window on Qt's offscreen platform while devices are being asked.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "app/testing/BridgeTest.h"
#include "platform/toolkit/qt/QtApplication.h"

namespace halvern::app {
namespace {

using testing::kLineWait;

[[maybe_unused]] const bool kOffscreen = setenv("QT_QPA_PLATFORM", "offscreen", 0) == 0;

TEST(Form2QtTest, TheWindowHandlesTimerTicksWhileADeviceIsAsked) {
  if (testing::ServerPortTaken()) GTEST_SKIP() << "port 7001 is taken by another program";
  auto held = testing::StartHeldDevice();
  auto server = testing::StartBridgeServer();
  testing::SettingsFolder folder;
  folder.Write("HalvernClient.ini", "[devices]\nheld=" + testing::BaseUrlOf(*held) +
                                        "\n[server]\naddress=127.0.0.1\nactive=1\n");
  platform::QtApplication application("app_window_qt_test");
  TForm2& form = testing::OpenWindow(application, folder.File("HalvernClient.ini"));

  std::mutex lock;
  std::condition_variable ticked;
  int ticks = 0;  // guarded by lock
  form.Timer1.OnTimer = [&, tick = form.Timer1.OnTimer](Object* Sender) {
    {
      std::lock_guard guard(lock);
      ++ticks;
    }
    ticked.notify_all();
    tick(Sender);
  };

  std::string reply;
  testing::RunWhile(application, [&] {
    ASSERT_EQ(server->ReadLine(kLineWait), "OPEN /?devices=held");
    server->WriteLine(R"(SEND {"requestId":"1","deviceId":"held","targetUrl":"hold/a"})");
    ASSERT_EQ(held->ReadLine(kLineWait), "HELD a");
    {
      std::unique_lock guard(lock);
      const int before = ticks;
      EXPECT_TRUE(ticked.wait_for(guard, kLineWait, [&] { return ticks > before; }));
    }
    held->WriteLine("RELEASE a");
    reply = testing::ReplyOf(server->ReadLine(kLineWait).value_or(""));
  });
  EXPECT_EQ(reply, "         1200a");
}

}  // namespace
}  // namespace halvern::app
