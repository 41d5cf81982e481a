#include "platform/http/DeviceCredentials.h"

#include "platform/http/HttpClient.h"
#include "platform/net/URI.h"

namespace halvern::platform {
namespace {

constexpr std::string_view kMask = "***";

// Where the user information of `url` stands: [begin, at) with the "@" at
// `at`; nothing when the URL has none.
struct UserInformation {
  size_t begin;
  size_t at;
};

std::optional<UserInformation> FindUserInformation(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const size_t begin = scheme_end + 3;
  const size_t host_end = url.find_first_of("/?#\\", begin);
  const size_t at = url.substr(begin, host_end - begin).rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  return UserInformation{begin, begin + at};
}

bool HasControl(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

SplitDeviceUrl SplitCredentials(std::string_view url) {
  const std::optional<UserInformation> found = FindUserInformation(url);
  if (!found) return {std::string(url), std::nullopt};
  const std::string_view information = url.substr(found->begin, found->at - found->begin);
  const size_t colon = information.find(':');
  DeviceCredentials credentials{DecodePercent(information.substr(0, colon)), ""};
  if (colon != std::string_view::npos) {
    credentials.password = DecodePercent(information.substr(colon + 1));
  }
  return {std::string(url.substr(0, found->begin)) + std::string(url.substr(found->at + 1)),
          std::move(credentials)};
}

std::string MaskPassword(std::string_view url) {
  const std::optional<UserInformation> found = FindUserInformation(url);
  if (!found) return std::string(url);
  const size_t colon = url.substr(found->begin, found->at - found->begin).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  const size_t password = found->begin + colon + 1;
  return std::string(url.substr(0, password)) + std::string(kMask) +
         std::string(url.substr(found->at));
}

void CheckCredentials(const DeviceCredentials& credentials) {
  // A Digest answer carries the user name in a header line of its own.
  if (HasControl(credentials.user) || HasControl(credentials.password)) {
    throw EHTTPError("Refused credentials: they hold a control character",
                     HttpFailure::kRefusedUrl);
  }
}

}  // namespace halvern::platform
