// The main window on Qt's offscreen platform while devices are being asked.
#include <gtest/gtest.h>

#include <QTimer>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "app/testing/BridgeTest.h"
#include "app/testing/SilentListener.h"
#include "platform/toolkit/qt/QtApplication.h"

namespace halvern::app {
namespace {

using namespace std::chrono_literals;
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
  testing::OpenWindow(application, folder.File("HalvernClient.ini"));

  // A timer of the window's loop: it ticks only while the loop runs.
  std::mutex lock;
  std::condition_variable ticked;
  int ticks = 0;  // guarded by lock
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    {
      std::lock_guard guard(lock);
      ++ticks;
    }
    ticked.notify_all();
  });
  probe.start(10);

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

// The real window on Qt's offscreen platform: while an attempt sits in a
// handshake the server never answers, the window's loop keeps running its
// timers (the watchdog rests meanwhile).
TEST(Form2QtTest, TheWindowHandlesTimerTicksWhileAnAttemptIsStalled) {
  testing::SilentListener server;
  testing::SettingsFolder folder;
  folder.Write("HalvernClient.ini",
               "[devices]\ncam1=http://127.0.0.1:1\n[server]\naddress=127.0.0.1\nactive=1\n");
  platform::QtApplication application("app_window_qt_test");
  TForm2& form = testing::OpenWindow(application, folder.File("HalvernClient.ini"));
  form.FServerPort = server.Port();
  form.FClient->HandshakeTimeoutMs = 600000;  // only an abort ends the wait
  int stalled_ticks = 0;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    // Connecting and connected: the transport is open, the handshake pending.
    if (form.FClient->Connecting() && form.FClient->Connected()) ++stalled_ticks;
    if (stalled_ticks == 3) form.Close();
  });
  probe.start(10);
  application.Run();
  EXPECT_EQ(stalled_ticks, 3);
  EXPECT_TRUE(server.AwaitConnection(0ms));
  application.DestroyMainForm();
}

}  // namespace
}  // namespace halvern::app
