#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/watch/DeviceWatch.h"
#include "app/watch/LinkWatch.h"

namespace halvern::app::watch {

// The program as the status page shows it.
struct ProgramFacts {
  std::string version;
  std::chrono::system_clock::time_point started;
  std::string settings_path;             // UTF-8 (a file system path)
  std::optional<uint64_t> memory_bytes;  // resident memory, when the system tells it
};

// Everything the page shows, read at one moment.
struct PageFacts {
  LinkState link;
  std::string server_address;  // as the settings give it (local code page)
  std::vector<DeviceState> devices;
  ProgramFacts program;
  std::chrono::system_clock::time_point now;
};

// The status page for people, served at "/": one self-contained HTML page
// (inline style only; no script, font, image or style sheet from elsewhere,
// which its Content-Security-Policy forbids too) that reloads itself every
// kPageRefreshSeconds. Labels are in the window's Portuguese with English
// beside them; every text from settings, devices or the server goes through
// HtmlText, cut to a bounded length, so that 100 devices fit in 32 KiB. A
// wide screen shows the devices as a table, a narrow one (a phone) as one
// block per device.
inline constexpr int kPageRefreshSeconds = 5;
std::string StatusPageHtml(const PageFacts& facts);

}  // namespace halvern::app::watch
