#include "app/RelaySettings.h"

#include <algorithm>

namespace halvern::app {

RelaySettings RelaySettings::Read(const platform::IniFile& settings) {
  RelaySettings relay;
  relay.parallel =
      std::clamp(settings.ReadInteger(kSection, kParallelKey, kDefaultParallel), 1,
                 kMaxParallel);
  const int32_t max_body = settings.ReadInteger(kSection, kMaxBodyKey,
                                                static_cast<int32_t>(kDefaultMaxBody));
  relay.max_body = std::clamp<size_t>(static_cast<size_t>(std::max(max_body, 1)), 1, kMaxMaxBody);
  return relay;
}

}  // namespace halvern::app
