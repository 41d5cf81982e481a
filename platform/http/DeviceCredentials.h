#pragma once

#include <curl/curl.h>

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

// Lets the exchange on `handle` answer the device's request for
// authentication, Basic or Digest, with `credentials`. libcurl sends them only
// when the device asks, and only to the host of the URL it was given: it
// follows no redirect and uses no proxy here, and this keeps it from
// sending them to any other host. Raises EHTTPError for a user name or
// password that holds a control character (below 0x20, or 0x7F).
void UseCredentials(CURL* handle, const DeviceCredentials& credentials);

}  // namespace halvern::platform
