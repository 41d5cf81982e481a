/*
 * Turns the supervisor's calls into metrics, log lines and a text and state for the status page.
 * During an attempt or link the calls only set main-thread flags; Offline weighs them into one
 * reason, reports it once and clears them for the next attempt. The text and state shared with
 * other threads change under reason_lock_, while Ready asks the metrics.
 */
#include "app/watch/LinkWatch.h"

#include <algorithm>

#include "base/Clock.h"
#include "base/Exception.h"
#include "app/watch/EventLog.h"
#include "base/PeerText.h"
#include "platform/net/IOHandler.h"

namespace halvern::app::watch {

namespace {

// Why the link is not up after it went down without a failure of its own.
std::string_view LossText(DisconnectReason reason) {
  switch (reason) {
    case DisconnectReason::kStopped:
      return "the bridge closed the link";
    case DisconnectReason::kHandshake:
      return "the server's answer to the handshake was refused";
    case DisconnectReason::kServer:
    case DisconnectReason::kError:
      break;
  }
  return "the server closed the link";
}

}  // namespace

LinkWatch::LinkWatch(BridgeMetrics& metrics, const EventLog& log)
    : metrics_(metrics), log_(log), reason_("not connected yet") {
  state_.since = std::chrono::system_clock::now();
}

void LinkWatch::Online() {
  answered_ = true;
}

void LinkWatch::Connected(std::string_view url) {
  connected_ = true;
  // Stored before the metrics show the link as up, so that the frame age does not start from the
  // previous link's handshake.
  connected_ms_ = NowMs();
  metrics_.Connected();
  // SetReason takes reason_lock_ itself, so it stays outside the block below: a std::mutex must
  // not be locked twice by one thread.
  SetReason("");
  {
    std::lock_guard lock(reason_lock_);
    state_.server = WithoutQueryNorUserInfo(url);
    state_.next_attempt.reset();
  }
  log_.Connected(url);  // last: whoever reads the line finds the state changed
}

void LinkWatch::AttemptFailed(const std::exception_ptr& failure, int next_attempt_ms) {
  // Stays for a null failure, which must not be rethrown, and for one not derived from
  // std::exception.
  std::string message = "unknown failure";
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    message = MessageOf(error);
  } catch (...) {
  }
  metrics_.ConnectFailed();
  SetReason("connection failed: " + PeerText(message));
  NoteError(PeerText(message));
  {
    std::lock_guard lock(reason_lock_);
    state_.next_attempt = std::chrono::system_clock::now() + std::chrono::milliseconds(next_attempt_ms);
  }
  log_.AttemptFailed(message, next_attempt_ms);
}

void LinkWatch::Failed(const std::exception& error) {
  failure_ = MessageOf(error);
  closed_by_server_ = dynamic_cast<const platform::EConnectionClosed*>(&error) != nullptr;
}

void LinkWatch::Stopping() {
  stopping_ = true;
}

// The order decides: Stopping wins over a reader failure that came with it, and a link that never
// got to Connected is a handshake loss whatever failed.
DisconnectReason LinkWatch::ReasonOfLoss() const {
  if (stopping_) return DisconnectReason::kStopped;
  if (!connected_) return DisconnectReason::kHandshake;
  if (!failure_.empty() && !closed_by_server_) return DisconnectReason::kError;
  return DisconnectReason::kServer;
}

void LinkWatch::Offline() {
  // The flags are cleared below, so a second Offline counts nothing and leaves the first one's
  // reason standing.
  if (connected_ || answered_) {
    const DisconnectReason reason = ReasonOfLoss();
    metrics_.Disconnected(reason);
    SetReason(reason == DisconnectReason::kError ? "the link failed: " + PeerText(failure_)
                                                 : std::string(LossText(reason)));
    if (reason == DisconnectReason::kError) NoteError(PeerText(failure_));
    log_.Closed(ReasonLabel(reason), failure_);
  } else if (stopping_) {
    SetReason("the bridge is inactive");
  }
  // Cleared even when nothing was counted; a leftover stopping_ would make the next loss look like
  // the bridge's own.
  answered_ = connected_ = stopping_ = closed_by_server_ = false;
  failure_.clear();
}

std::optional<double> LinkWatch::SecondsSinceLastFrame() const {
  if (!Ready() || !last_frame_ms_) return std::nullopt;
  // With a last frame at 4000, a handshake at 9000 and now 9500, the age is 0.5 s, not 5.5 s.
  const int64_t last = std::max(last_frame_ms_(), connected_ms_.load());
  return static_cast<double>(std::max<int64_t>(NowMs() - last, 0)) / 1000.0;
}

std::string LinkWatch::NotReadyReason() const {
  std::lock_guard lock(reason_lock_);
  return reason_;
}

void LinkWatch::SetReason(std::string reason) {
  std::lock_guard lock(reason_lock_);
  const bool up = reason.empty();
  // Repeated failed attempts change the reason but not since, which keeps the time the link went
  // down.
  if (up != state_.up) state_.since = std::chrono::system_clock::now();
  state_.up = up;
  reason_ = std::move(reason);
}

void LinkWatch::NoteError(std::string message) {
  std::lock_guard lock(reason_lock_);
  state_.last_error = std::move(message);
  state_.last_error_at = std::chrono::system_clock::now();
}

LinkState LinkWatch::State() const {
  std::lock_guard lock(reason_lock_);
  return state_;
}

}  // namespace halvern::app::watch
