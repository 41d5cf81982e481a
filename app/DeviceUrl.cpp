/*
 * Builds the URL for a request from a device's base URL and a relative target, keeping the target
 * below the base. DeviceUrlFor runs the steps in order: check the base, resolve the dots, join,
 * then let the HTTP client check the result. The first step that fails sets the fault.
 */
#include "app/DeviceUrl.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/http/HttpClient.h"
#include "text/TextCase.h"

namespace halvern::app {

namespace {

constexpr std::string_view kHttpScheme = "http://";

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
      // Just these three codes are decoded, and only once: "%252E" stays as it is.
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
  // Looks for ".." between decoded separators: "a%2F.." becomes "a/..", whose second piece makes
  // the whole segment kTwo. Running `end` up to the size includes the last piece.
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
  // Dots in a query or fragment are plain data, so the walk stops before them. "a/./b/../c?x=.."
  // resolves to "a/c?x=..".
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
    // Overwritten for each segment, so after the loop it tells about the last one.
    ends_in_dots = dots != Dots::kNone;
    if (dots == Dots::kNone) {
      kept.push_back(segment);
      continue;
    }
    any_dots = true;
    if (dots == Dots::kTwo) {
      // Nothing is left to drop, as in "../x" or "a/../../x": the target would climb above its
      // base.
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
    }
  }
  // Without dot segments the target goes back byte for byte, its backslashes and percent codes
  // included.
  if (!any_dots) return std::string(target);
  std::string resolved;
  for (size_t k = 0; k < kept.size(); ++k) {
    resolved += kept[k].text;
    // After final dots the last kept segment keeps its separator: "a/b/.." gives "a/", not "a".
    if (k + 1 < kept.size() || ends_in_dots) resolved += kept[k].separator ? kept[k].separator : '/';
  }
  resolved += target.substr(path_end);
  return resolved;
}

namespace {

// The host and port part of an http:// URL: up to the first "/", "?", "#" or
// "\" after the scheme; "" when the URL is not http://.
std::string_view AuthorityOf(std::string_view url) {
  if (url.size() < kHttpScheme.size() ||
      !SameText(url.substr(0, kHttpScheme.size()), kHttpScheme)) {
    return {};
  }
  std::string_view rest = url.substr(kHttpScheme.size());
  return rest.substr(0, rest.find_first_of("/?#\\"));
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
    // A refused URL is still handed back, with the client's message as the detail.
    return {.url = std::move(url), .fault = Fault::kRefused, .detail = refusal.Message()};
  }
  return {.url = std::move(url), .fault = Fault::kNone, .detail = {}};
}

}  // namespace halvern::app
