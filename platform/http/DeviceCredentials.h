#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvern::platform {

// A device's user name and password, as its base URL gives them:
// "http://admin:secret@192.168.1.20/". The user information of a URL is the
// text between "://" and the last "@" before the end of the host part (the
// first "/", "?", "#" or "\"); the user name is its text before the first
// ":", the password the rest. Both are percent-decoded, so "%40" stands for
// an "@" and "%25" for a "%"; a raw "@" or ":" in the password works too.
struct DeviceCredentials {
  std::string user;
  std::string password;
};

// A device URL with its user information taken out.
struct SplitDeviceUrl {
  std::string url;  // the URL without "user:password@"
  std::optional<DeviceCredentials> credentials;  // none when the URL has no user information
};

SplitDeviceUrl SplitCredentials(std::string_view url);

// `url` as it may be shown (window, standard output, logs, errors): the
// password replaced by "***" ("http://admin:***@host/"), everything else as
// it is. A URL without a password comes back unchanged.
std::string MaskPassword(std::string_view url);

// Raises EHTTPError (HttpFailure::kRefusedUrl) for a user name or password
// that holds a control character (below 0x20, or 0x7F): they would reach a
// header line. HttpClient answers a device's Basic or Digest challenge with
// them, to the host of the URL only: it follows no redirect and uses no proxy.
void CheckCredentials(const DeviceCredentials& credentials);

}  // namespace halvern::platform
