#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvern::app {

// The URL of a request for a device: the device's base URL, a "/" unless it
// ends with one, and the request's target with its dot segments resolved.
// Touches no network.
//
// It reaches the base URL's host and port and nothing else by its making:
// the base's host part ends at its first "/", "?", "#" or "\\", or at its
// end, where the "/" goes, so nothing of the target can be read as a host or
// a port (ReachesOnlyBaseHost states this; the relay's fuzzer checks it).
struct DeviceUrl {
  enum class Fault {
    kNone,            // `url` is the URL to ask
    kNoHttpBase,      // the device's base URL is not an absolute http(s):// URL with a host
    kClimbsAboveBase, // a ".." of the target would climb above the base URL
    kRefused,         // the HTTP client would not request it (`detail` says why)
  };
  std::string url;
  Fault fault = Fault::kNone;
  std::string detail;
};

DeviceUrl DeviceUrlFor(std::string_view base_url, std::string_view target);

// `base_url`, a "/" unless it ends with one, and the target. Nothing is
// removed, so "/" + "/x" gives two slashes.
std::string JoinDeviceUrl(std::string_view base_url, std::string_view target);

// The target with its dot segments ("." and "..", also percent-encoded, in a
// path split at "/" and "\\") resolved, the query and fragment untouched;
// nothing when a ".." would climb above the target's start, that is above the
// device's base URL. A target without dot segments comes back unchanged.
std::optional<std::string> ResolveDotSegments(std::string_view target);

// Whether `base_url` is an absolute http:// or https:// URL with a host.
bool HasHttpBase(std::string_view base_url);

// "http" or "https" for a base URL of either scheme (any letter case); ""
// for any other.
std::string_view SchemeOf(std::string_view base_url);

// Whether `url` reaches exactly the scheme, host and port of `base_url`: true
// of every URL that DeviceUrlFor makes from `base_url`.
bool ReachesOnlyBaseHost(std::string_view base_url, std::string_view url);

}  // namespace halvern::app
