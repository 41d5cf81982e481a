#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace halvern::app::watch {

// One relayed request as the log shows it. Texts are as the bridge holds them
// (local code page); the log makes them fit for a line itself.
struct RequestRecord {
  std::string_view id;      // the server's request id
  std::string_view device;  // the device's name in the table
  std::string_view method;  // "GET" or "POST"
  std::string_view target;  // the request's URL (or target); the log keeps its path only
  int status = 0;           // the status of the reply frame
  std::string_view reason;  // why the bridge answered itself (502, 503, 504), else ""
  size_t body_bytes = 0;    // the size of the reply's body
  std::chrono::nanoseconds took{0};
};

// The bridge's log: one line per connection event (always) and, when asked
// for, one per relayed request. Each line starts with the time in UTC and a
// word that says what it is about, followed by key=value fields; peer texts
// are quoted, with control bytes escaped and long texts cut (PeerText):
//
//   2026-12-16T07:01:02.345Z link connected server="ws://10.0.0.5:7001"
//   2026-12-16T07:01:09.001Z link closed reason=server
//   2026-12-16T07:01:09.002Z link closed reason=error message="..."
//   2026-12-16T07:01:14.010Z link failed message="..." next_attempt_ms=5000
//   2026-12-16T07:01:00.001Z status listening address=127.0.0.1 port=9107
//   2026-12-16T07:01:20.123Z request id="42" device="cam1" method=GET path="/snapshot"
//                            status=200 bytes=5120 ms=12.3
//   (one line; a reply the bridge made itself adds reason="..." after status)
//
// Never written: bodies, query strings (tokens travel there), and the user
// information of a URL ("user:password@" becomes "***@").
//
// Threads: any thread may write; the sink must write each line whole (the
// program's sink does one write per line).
class EventLog {
 public:
  using Sink = std::function<void(const std::string& line)>;

  EventLog(Sink sink, bool log_requests);

  bool LogsRequests() const { return log_requests_.load(std::memory_order_relaxed); }
  // At start, before requests are relayed.
  void LogRequests(bool on) { log_requests_.store(on, std::memory_order_relaxed); }

  // `url` is the connection URL; the line shows it without its query.
  void Connected(std::string_view url) const;
  // `reason` is one of the disconnect reasons of the metrics; `message` may be empty.
  void Closed(std::string_view reason, std::string_view message) const;
  void AttemptFailed(std::string_view message, int next_attempt_ms) const;
  void Listening(std::string_view address, uint16_t port) const;
  // Writes nothing unless requests are logged.
  void Request(const RequestRecord& request) const;

 private:
  void Write(std::string_view text) const;

  Sink sink_;
  std::atomic<bool> log_requests_;
};

// `text` from a peer or a file, made fit for one field of a log line:
// PeerText, then in double quotes with a double quote inside escaped.
std::string Quoted(std::string_view text);

// The path of a request's URL or target: without the scheme and host of an
// absolute URL ("http://user:pw@host:80/a?b" gives "/a"), without its query
// string and fragment, and with any "user:password@" of a URL inside it
// replaced by "***@".
std::string TargetPath(std::string_view target);

// `text` (a URL) up to its query string or fragment (tokens travel there),
// with the user information of every authority in it ("//user:pw@host")
// replaced by "***".
std::string WithoutQueryNorUserInfo(std::string_view text);

}  // namespace halvern::app::watch
