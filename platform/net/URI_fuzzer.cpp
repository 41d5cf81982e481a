// Splits arbitrary text as a URL. Every input must split without fault, and
// the parts never hold what separates them. Percent-encoding the text gives
// only unreserved characters and "%HH", and decoding gives the text back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/net/URI.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  const halvern::platform::URI uri = halvern::platform::URI::Split(url);
  if (uri.host.find('/') != std::string::npos) std::abort();
  if (uri.document.find('/') != std::string::npos) std::abort();
  if (uri.query.find('#') != std::string::npos) std::abort();
  if (uri.path.empty() || uri.path.front() != '/' || uri.path.back() != '/') std::abort();
  const std::string encoded = halvern::platform::EncodeUriComponent(url);
  if (encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%") !=
      std::string::npos) {
    std::abort();
  }
  if (halvern::platform::DecodePercent(encoded) != url) std::abort();
  return 0;
}
