#include "app/RelaySettings.h"

#include <algorithm>

namespace halvern::app {

namespace {

constexpr std::string_view kRelaySection = "relay";
constexpr std::string_view kParallelKey = "parallel";
constexpr std::string_view kMaxBodyKey = "max_body";

}  // namespace

RelaySettings RelaySettings::Read(const platform::IniFile& settings) {
  RelaySettings relay;
  relay.parallel =
      std::clamp(settings.ReadInteger(kRelaySection, kParallelKey, kDefaultParallel), 1,
                 kMaxParallel);
  const int32_t max_body = settings.ReadInteger(kRelaySection, kMaxBodyKey,
                                                static_cast<int32_t>(kDefaultMaxBody));
  relay.max_body = std::clamp<size_t>(static_cast<size_t>(std::max(max_body, 1)), 1, kMaxMaxBody);
  return relay;
}

}  // namespace halvern::app
