#include "app/relay/RelaySettings.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "text/IntegerText.h"

namespace halvern::app {

namespace {

// Whether `text` is a decimal number: an optional sign, then digits only.
bool IsDecimalNumber(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](char c) { return c >= '0' && c <= '9'; });
}

// The relay section's `key` brought into `low`..`high`: a number (as
// ini-file integers are written) takes the nearest bound when it is out of
// range, a decimal number too large for 32 bits included, which takes the
// bound on its sign's side; anything else takes `fallback`.
int64_t ReadBounded(const platform::IniFile& settings, std::string_view key, int64_t fallback,
                    int64_t low, int64_t high) {
  const std::string text = settings.ReadString(RelaySettings::kSection, key, "");
  int64_t value = fallback;
  if (const std::optional<int32_t> number = TextToInt32(text)) {
    value = *number;
  } else if (IsDecimalNumber(text)) {
    value = text.front() == '-' ? low : high;
  }
  return std::clamp(value, low, high);
}

}  // namespace

RelaySettings RelaySettings::Read(const platform::IniFile& settings) {
  RelaySettings relay;
  relay.parallel = static_cast<int>(
      ReadBounded(settings, kParallelKey, kDefaultParallel, 1, kMaxParallel));
  relay.max_body = static_cast<size_t>(ReadBounded(settings, kMaxBodyKey, kDefaultMaxBody, 1,
                                                   static_cast<int64_t>(kMaxMaxBody)));
  relay.max_waiting_bytes = static_cast<size_t>(ReadBounded(
      settings, kMaxWaitingBytesKey, kDefaultMaxWaitingBytes,
      static_cast<int64_t>(kMinMaxWaitingBytes), static_cast<int64_t>(kMaxMaxWaitingBytes)));
  return relay;
}

}  // namespace halvern::app
