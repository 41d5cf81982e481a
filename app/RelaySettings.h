#pragma once

#include <cstddef>
#include <string_view>

#include "platform/ini/IniFile.h"

namespace halvern::app {

// The settings file's optional "relay" section: how many device exchanges run
// at once, and how large a device's answer body may be.
//
//   [relay]
//   parallel=8         ; 1..64
//   max_body=33554432  ; bytes, 1..268435456
//
// A missing or unreadable value takes the default; one out of range takes
// the nearest bound.
struct RelaySettings {
  static constexpr std::string_view kSection = "relay";
  static constexpr std::string_view kParallelKey = "parallel";
  static constexpr std::string_view kMaxBodyKey = "max_body";
  static constexpr int kDefaultParallel = 8;
  static constexpr int kMaxParallel = 64;
  static constexpr size_t kDefaultMaxBody = size_t{32} << 20;
  static constexpr size_t kMaxMaxBody = size_t{256} << 20;

  int parallel = kDefaultParallel;
  size_t max_body = kDefaultMaxBody;

  static RelaySettings Read(const platform::IniFile& settings);
};

}  // namespace halvern::app
