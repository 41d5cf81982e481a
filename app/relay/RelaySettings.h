#pragma once

#include <cstddef>
#include <string_view>

#include "platform/ini/IniFile.h"

namespace halvern::app {

// The settings file's optional "relay" section: how many device exchanges run
// at once, how large a device's answer body may be, and how many bytes the
// requests the bridge holds for all devices together may take.
//
//   [relay]
//   parallel=8                  ; 1..64
//   max_body=33554432           ; bytes, 1..268435456
//   max_waiting_bytes=67108864  ; bytes, 1048576..1073741824
//
// A missing value or one that is not a number takes the default; a number out
// of range, however many digits it has, takes the nearest bound.
struct RelaySettings {
  static constexpr std::string_view kSection = "relay";
  static constexpr std::string_view kParallelKey = "parallel";
  static constexpr std::string_view kMaxBodyKey = "max_body";
  static constexpr std::string_view kMaxWaitingBytesKey = "max_waiting_bytes";
  static constexpr int kDefaultParallel = 8;
  static constexpr int kMaxParallel = 64;
  static constexpr size_t kDefaultMaxBody = size_t{32} << 20;
  static constexpr size_t kMaxMaxBody = size_t{256} << 20;
  static constexpr size_t kDefaultMaxWaitingBytes = size_t{64} << 20;
  static constexpr size_t kMinMaxWaitingBytes = size_t{1} << 20;
  static constexpr size_t kMaxMaxWaitingBytes = size_t{1} << 30;

  int parallel = kDefaultParallel;
  size_t max_body = kDefaultMaxBody;
  size_t max_waiting_bytes = kDefaultMaxWaitingBytes;

  static RelaySettings Read(const platform::IniFile& settings);
};

}  // namespace halvern::app
