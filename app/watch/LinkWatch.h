#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>

#include "app/watch/BridgeMetrics.h"
#include "app/watch/EventLog.h"

namespace halvern::app::watch {

// The link as the status page shows it to people. Texts are in the local
// code page; times are wall-clock times.
struct LinkState {
  bool up = false;
  std::chrono::system_clock::time_point since;  // when it went up or down (or the watch began)
  std::string server;      // the URL of the last link, without its query and user information
  std::string last_error;  // the last failed attempt's or broken link's message, "" before one
  std::optional<std::chrono::system_clock::time_point> last_error_at;
  std::optional<std::chrono::system_clock::time_point> next_attempt;  // while one is planned
};

// What the metrics, the log and the readiness check know of the link to the
// server. The connection supervisor tells it what happens:
//
//   attempt:  Online (the server answered) ... Connected (handshake done)
//             or AttemptFailed (with the wait before the next attempt)
//   link:     Failed (the link broke on an error) ... Offline
//             Stopping (the bridge closes it) ... Offline
//             Offline alone: the server closed it
//
// Each link that was up, or whose handshake the server answered, counts one
// disconnect when it goes Offline, with the reason those calls imply; an
// Offline without a link (the client says so after every close) counts none.
//
// Threads: the supervisor's calls belong to the main thread; Ready and
// NotReadyReason may be called from any thread.
class LinkWatch {
 public:
  // `metrics` and `log` must outlive the watch.
  LinkWatch(BridgeMetrics& metrics, const EventLog& log);

  void Online();
  void Connected(std::string_view url);
  // `failure` is what the attempt raised.
  void AttemptFailed(const std::exception_ptr& failure, int next_attempt_ms);
  // The link's reader stopped on `error`: the server ending the connection
  // (platform::EConnectionClosed) counts as the server's close, any other
  // failure as an error.
  void Failed(const std::exception& error);
  void Stopping();
  void Offline();

  // Where the time of the last frame from the server comes from (NowMs
  // milliseconds, any thread). Set before the status page starts.
  void SetLastFrameSource(std::function<int64_t()> last_frame_ms) {
    last_frame_ms_ = std::move(last_frame_ms);
  }
  // Seconds since the last frame from the server while the link is up; the
  // handshake counts as a frame (the source may still tell of the last link).
  std::optional<double> SecondsSinceLastFrame() const;

  bool Ready() const { return metrics_.LinkUp(); }
  // Why the link is not up (local code page text); "" while it is.
  std::string NotReadyReason() const;
  // The link's state for people (any thread).
  LinkState State() const;

 private:
  DisconnectReason ReasonOfLoss() const;
  void SetReason(std::string reason);
  void NoteError(std::string message);

  BridgeMetrics& metrics_;
  const EventLog& log_;
  // Main thread only.
  bool answered_ = false;
  bool connected_ = false;
  bool stopping_ = false;
  std::string failure_;  // the reader's failure, "" without one
  bool closed_by_server_ = false;
  std::function<int64_t()> last_frame_ms_;
  std::atomic<int64_t> connected_ms_{0};  // NowMs() of the last Connected
  // Written on the main thread, read by the status server's.
  mutable std::mutex reason_lock_;
  std::string reason_;
  LinkState state_;
};

}  // namespace halvern::app::watch
