#include "app/watch/EventLog.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>

#include "base/PeerText.h"

namespace halvern::app::watch {

namespace {

// Peer texts in a line are shorter than in an error report: a line stays a line.
constexpr size_t kMaxFieldBytes = 200;

// "2026-12-16T07:01:02.345Z", from the calendar of <chrono> (no C time
// functions, whose thread-safe forms differ between systems).
std::string UtcTimestamp() {
  using namespace std::chrono;
  const auto now = floor<milliseconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date(day);
  const hh_mm_ss time(now - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count()));
  return text;
}

// Milliseconds with one decimal: "12.3".
std::string Milliseconds(std::chrono::nanoseconds took) {
  char text[32];
  const double ms = static_cast<double>(took.count()) / 1e6;
  const auto result = std::to_chars(text, text + sizeof text, ms, std::chars_format::fixed, 1);
  return std::string(text, result.ptr);
}

// Where the path of `url` begins when it starts with "scheme://authority";
// npos otherwise.
size_t PathStartOfAbsoluteUrl(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0 ||
      url.substr(0, scheme_end).find_first_of("/?#") != std::string_view::npos) {
    return std::string_view::npos;
  }
  return std::min(url.find_first_of("/?#", scheme_end + 3), url.size());
}

}  // namespace

std::string WithoutQueryNorUserInfo(std::string_view text) {
  std::string result(text.substr(0, text.find_first_of("?#")));
  for (size_t slashes = result.find("//"); slashes != std::string::npos;
       slashes = result.find("//", slashes + 2)) {
    const size_t start = slashes + 2;
    const size_t end = result.find('/', start);
    const size_t at = result.rfind('@', end);
    if (at != std::string::npos && at >= start) result.replace(start, at - start, "***");
  }
  return result;
}

std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : PeerText(text, kMaxFieldBytes)) {
    if (c == '"') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string TargetPath(std::string_view target) {
  const size_t path_start = PathStartOfAbsoluteUrl(target);
  if (path_start == std::string_view::npos) return WithoutQueryNorUserInfo(target);
  const std::string path = WithoutQueryNorUserInfo(target.substr(path_start));
  return path.empty() ? "/" : path;
}

EventLog::EventLog(Sink sink, bool log_requests)
    : sink_(std::move(sink)), log_requests_(log_requests) {}

void EventLog::Write(std::string_view text) const {
  sink_(UtcTimestamp() + " " + std::string(text));
}

void EventLog::Connected(std::string_view url) const {
  Write("link connected server=" + Quoted(WithoutQueryNorUserInfo(url)));
}

void EventLog::Closed(std::string_view reason, std::string_view message) const {
  std::string line = "link closed reason=" + std::string(reason);
  if (!message.empty()) line += " message=" + Quoted(message);
  Write(line);
}

void EventLog::AttemptFailed(std::string_view message, int next_attempt_ms) const {
  Write("link failed message=" + Quoted(message) +
        " next_attempt_ms=" + std::to_string(next_attempt_ms));
}

void EventLog::Listening(std::string_view address, uint16_t port) const {
  Write("status listening address=" + std::string(address) + " port=" + std::to_string(port));
}

void EventLog::Request(const RequestRecord& request) const {
  if (!LogsRequests()) return;
  std::string line = "request id=" + Quoted(request.id) + " device=" + Quoted(request.device) +
                     " method=" + std::string(request.method) +
                     " path=" + Quoted(TargetPath(request.target)) +
                     " status=" + std::to_string(request.status);
  if (!request.reason.empty()) line += " reason=" + Quoted(request.reason);
  line += " bytes=" + std::to_string(request.body_bytes) + " ms=" + Milliseconds(request.took);
  Write(line);
}

}  // namespace halvern::app::watch
