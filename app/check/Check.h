#pragma once

#include <ostream>
#include <string>


namespace halvern::app::check {

// What HalvernClient --check is asked to do.
struct CheckOptions {
  std::string settings_path;  // the file the bridge would read
  bool json = false;          // one JSON document instead of the report for people
  bool devices = true;        // false: --no-devices
};

// The exit status of the check.
inline constexpr int kEverythingAnswers = 0;
inline constexpr int kSomethingFailed = 1;  // the server or a device
inline constexpr int kSettingsUnusable = 2;

// Answers "will the bridge work here?": reads the settings as the bridge does
// (never writing the file, taking no lock), asks the server for the link and
// each device for its base URL, writes the report to `out` as each step
// finishes (Settings, Server, Devices, then a summary line naming what
// failed; with `json` one document at the end) and returns the exit status:
// kSettingsUnusable when the bridge could make no connection with the
// settings, else kSomethingFailed when the server or a device failed, else
// kEverythingAnswers. Settings the bridge works around are warnings and do
// not change the status.
//
// Main thread. Each step is bounded (kStepTimeoutMs per exchange, the devices
// asked in parallel), so the whole check ends within seconds.
int RunCheck(const CheckOptions& options, std::ostream& out);

}  // namespace halvern::app::check
