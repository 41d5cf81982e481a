#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/devices/DeviceExchange.h"
#include "app/testing/BridgeServer.h"
#include "app/testing/SettingsFolder.h"
#include "app/uHalvernClient.h"
#include "platform/toolkit/headless/HeadlessApplication.h"
#include "testing/PeerProcess.h"

namespace halvern::app::testing {

using halvern::testing::PeerProcess;

// How long a test waits for one line of a peer.
inline constexpr std::chrono::seconds kLineWait{20};

// The next line of `server`, or "(no line)" when none came within kLineWait:
// a missing line fails the comparison that follows instead of being read.
std::string NextLine(PeerProcess& server);

// The next line of `server` that starts with `prefix`, without it; "" when
// none came in time. The main thread keeps serving the bridge meanwhile.
std::string AwaitLine(PeerProcess& server, std::string_view prefix);

// The server's next two lines in sorted order: after a reconnection they are
// kReconnected, whichever the server saw first.
std::vector<std::string> Reconnection(PeerProcess& server);
inline const std::vector<std::string> kReconnected = {"CLOSED", "OPEN /?devices=cam1"};

// The bytes of a "REPLY <hex>" line.
std::string ReplyOf(const std::string& line);

// Serves the main thread (the client's events) until `done` answers true;
// false when it did not within kLineWait.
bool ServeUntil(const std::function<bool()>& done);

// One tick of the window's watchdog, then its attempt's outcome (if it began
// one) served: the timer shows the wait before the next attempt at once, and
// the test need not sit through it. Fails the test when no outcome came.
void Tick(TForm2& form);

// Serves the main thread until the window's attempt has delivered its
// outcome; fails the test when it did not within kLineWait.
void AwaitOutcome(TForm2& form);

// Runs the application's message loop while `drive` talks to the peers on
// another thread; the window closes when `drive` is done, whatever happened.
void RunWhile(platform::TApplication& application, const std::function<void()>& drive);

// Creates the main window of `application` on the settings file at `path`, its
// requests going through `new_exchange`, its watchdog on the unspread
// schedule (RetrySchedule::Exact).
TForm2& OpenWindow(platform::TApplication& application, const std::string& path,
                   DeviceExchangeFactory new_exchange = NewHttpExchange);

// A window on a settings file of its own, in a fresh folder: for a table of
// cases that each need a new window.
class SettingsWindow {
 public:
  explicit SettingsWindow(const std::string& ini) {
    folder_.Write("HalvernClient.ini", ini);
    form_ = &OpenWindow(application_, folder_.File("HalvernClient.ini"));
  }
  TForm2& Form() const { return *form_; }
  // Destroys the window, which saves the settings, and returns the file.
  std::string CloseAndReadSettings() {
    application_.DestroyMainForm();
    return folder_.Read("HalvernClient.ini");
  }

 private:
  SettingsFolder folder_;
  std::ostringstream out_;
  platform::HeadlessApplication application_{out_, out_};
  TForm2* form_ = nullptr;
};

// The bridge's main window on the headless backend, with its settings file
// in a fresh folder. Skips when port 7001 is taken by another program.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (ServerPortTaken()) GTEST_SKIP() << "port 7001 is taken by another program";
  }

  // Creates the window on the settings file `ini` (none when empty), its
  // requests going through `new_exchange`.
  TForm2& Create(const std::string& ini, DeviceExchangeFactory new_exchange = NewHttpExchange) {
    if (!ini.empty()) folder_.Write("HalvernClient.ini", ini);
    return OpenWindow(application_, SettingsPath(), std::move(new_exchange));
  }

  std::string SettingsPath() const { return folder_.File("HalvernClient.ini"); }
  std::string Settings() const { return folder_.Read("HalvernClient.ini"); }

  SettingsFolder folder_;
  std::ostringstream out_;
  std::ostringstream err_;
  platform::HeadlessApplication application_{out_, err_};
};

}  // namespace halvern::app::testing
