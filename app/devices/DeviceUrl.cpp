#include "app/devices/DeviceUrl.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/http/HttpClient.h"
#include "text/TextCase.h"

namespace halvern::app {

namespace {

constexpr std::string_view kHttpScheme = "http://";
constexpr std::string_view kHttpsScheme = "https://";

// "." or ".." (also percent-encoded), or neither.
enum class Dots { kNone, kOne, kTwo };

// What a target segment is, its dots decoded. A segment that hides a ".."
// behind an encoded slash or backslash counts as "..": nothing may climb.
Dots DotsOf(std::string_view segment) {
  std::string decoded;
  for (size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] == '%' && i + 2 < segment.size()) {
      const std::string code{static_cast<char>(std::toupper(segment[i + 1])),
                             static_cast<char>(std::toupper(segment[i + 2]))};
      const char plain = code == "2E" ? '.' : code == "2F" ? '/' : code == "5C" ? '\\' : '\0';
      if (plain != '\0') {
        decoded += plain;
        i += 2;
        continue;
      }
    }
    decoded += segment[i];
  }
  if (decoded == ".") return Dots::kOne;
  if (decoded == "..") return Dots::kTwo;
  size_t start = 0;
  for (size_t end = 0; end <= decoded.size(); ++end) {
    if (end < decoded.size() && decoded[end] != '/' && decoded[end] != '\\') continue;
    if (decoded.substr(start, end - start) == "..") return Dots::kTwo;
    start = end + 1;
  }
  return Dots::kNone;
}

}  // namespace

std::optional<std::string> ResolveDotSegments(std::string_view target) {
  const size_t path_end = std::min(target.find_first_of("?#"), target.size());
  struct Segment {
    std::string_view text;
    char separator;  // '/' or '\\' after it; 0 for the last
  };
  std::vector<Segment> kept;
  bool any_dots = false;
  bool ends_in_dots = false;
  size_t start = 0;
  for (size_t i = 0; i <= path_end; ++i) {
    if (i < path_end && target[i] != '/' && target[i] != '\\') continue;
    const Segment segment{target.substr(start, i - start), i < path_end ? target[i] : '\0'};
    start = i + 1;
    const Dots dots = DotsOf(segment.text);
    ends_in_dots = dots != Dots::kNone;
    if (dots == Dots::kNone) {
      kept.push_back(segment);
      continue;
    }
    any_dots = true;
    if (dots == Dots::kTwo) {
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
    }
  }
  if (!any_dots) return std::string(target);
  std::string resolved;
  for (size_t k = 0; k < kept.size(); ++k) {
    resolved += kept[k].text;
    if (k + 1 < kept.size() || ends_in_dots) resolved += kept[k].separator ? kept[k].separator : '/';
  }
  resolved += target.substr(path_end);
  return resolved;
}

namespace {

bool StartsWithText(std::string_view url, std::string_view scheme) {
  return url.size() >= scheme.size() && SameText(url.substr(0, scheme.size()), scheme);
}

// The scheme and the host and port part of an http:// or https:// URL: up to
// the first "/", "?", "#" or "\" after the scheme; "" when the URL is
// neither. The scheme stays in, so that a target cannot turn an https
// device's URL into an http one.
std::string_view AuthorityOf(std::string_view url) {
  size_t scheme_size = 0;
  if (StartsWithText(url, kHttpScheme)) {
    scheme_size = kHttpScheme.size();
  } else if (StartsWithText(url, kHttpsScheme)) {
    scheme_size = kHttpsScheme.size();
  } else {
    return {};
  }
  const size_t end = url.find_first_of("/?#\\", scheme_size);
  if (end == scheme_size || url.size() == scheme_size) return {};
  return url.substr(0, std::min(end, url.size()));
}

}  // namespace

std::string JoinDeviceUrl(std::string_view base_url, std::string_view target) {
  std::string url(base_url);
  if (url.empty() || url.back() != '/') url += '/';
  url += target;
  return url;
}

bool HasHttpBase(std::string_view base_url) {
  return !AuthorityOf(base_url).empty();
}

std::string_view SchemeOf(std::string_view base_url) {
  if (!HasHttpBase(base_url)) return {};
  return StartsWithText(base_url, kHttpsScheme) ? "https" : "http";
}

bool ReachesOnlyBaseHost(std::string_view base_url, std::string_view url) {
  return AuthorityOf(url) == AuthorityOf(base_url);
}

DeviceUrl DeviceUrlFor(std::string_view base_url, std::string_view target) {
  using Fault = DeviceUrl::Fault;
  if (!HasHttpBase(base_url)) return {.url = {}, .fault = Fault::kNoHttpBase, .detail = {}};
  const std::optional<std::string> resolved = ResolveDotSegments(target);
  if (!resolved) return {.url = {}, .fault = Fault::kClimbsAboveBase, .detail = {}};
  std::string url = JoinDeviceUrl(base_url, *resolved);
  try {
    platform::HttpClient::CheckUrl(url);
  } catch (const platform::EHTTPError& refusal) {
    return {.url = std::move(url), .fault = Fault::kRefused, .detail = refusal.Message()};
  }
  return {.url = std::move(url), .fault = Fault::kNone, .detail = {}};
}

}  // namespace halvern::app
