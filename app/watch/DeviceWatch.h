#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::app::watch {

// A device of the table as the status page shows it. Texts are as the bridge
// holds them (local code page).
struct DeviceFacts {
  std::string name;
  std::string base_url;    // with any password masked ("http://admin:***@host")
  std::string trust;       // how an HTTPS device's certificate is trusted; "" when not told
  std::string keep_alive;  // the device's keep-alive setting; "" when not told
};

// What happened with one device lately, as read for the status page.
struct DeviceState {
  DeviceFacts facts;
  uint64_t requests = 0;  // replies sent for it
  uint64_t errors = 0;    // of them, those with a status of 400 or more
  int last_status = 0;    // 0 before the first reply
  std::optional<std::chrono::system_clock::time_point> last_at;
  std::string last_error;  // why the last error happened ("" before one)
  // Of the last kRecentExchanges exchanges with the device (none before one).
  std::optional<std::chrono::nanoseconds> median, slowest;
  int64_t waiting = 0;  // requests queued for it, not yet asked
};

// The recent history of each device in the table, for people (the metrics
// keep the counts for machines).
//
// Threads: Add on the main thread at start, before any other call; Answered
// and Waiting from any thread (the relay's); Read from any thread (the status
// page's). One short lock guards everything; nobody waits beyond it.
class DeviceWatch {
 public:
  static constexpr size_t kRecentExchanges = 100;

  void Add(DeviceFacts facts);

  // A reply to a request for `device` (its name in the table) was sent with
  // `status`: after an exchange that took `took`, or, without one, because
  // the bridge answered at once. `reason` is the bridge's own reason for a
  // reply it made itself (502, 503, 504), "" for a device's answer. A device
  // that is not in the table is left out.
  void Answered(std::string_view device, int status, std::optional<std::chrono::nanoseconds> took,
                std::string_view reason);
  void Waiting(std::string_view device, int64_t waiting);

  // Every device in table order.
  std::vector<DeviceState> Read() const;

 private:
  struct Record {
    DeviceState state;
    std::array<std::chrono::nanoseconds, kRecentExchanges> recent{};  // a ring
    size_t recent_count = 0;  // filled entries, at most kRecentExchanges
    size_t next = 0;          // where the next exchange goes
  };
  Record* Find(std::string_view device);
  static void Summarise(const Record& record, DeviceState& state);

  mutable std::mutex lock_;
  std::vector<Record> records_;
  std::map<std::string, size_t, std::less<>> index_;  // name -> record
};

}  // namespace halvern::app::watch
