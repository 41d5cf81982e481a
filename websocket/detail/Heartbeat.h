#pragma once

#include <algorithm>
#include <cstdint>

namespace halvern::websocket::detail {

// The client's watch over a quiet connection. After an interval in which
// nothing arrived from the server it asks for a ping (RFC 6455, section
// 5.5.2); when nothing at all arrives within one more interval after that
// ping, the connection is dead. So a quiet healthy link carries a frame at
// least once per interval, and a dead one is noticed within two.
//
// Times are NowMs() values. Used by the reader thread only.
class Heartbeat {
 public:
  enum class Action { kWait, kSendPing, kGiveUp };

  // `interval_ms` 0 switches the watch off: reads wait without a limit.
  Heartbeat(uint32_t interval_ms, int64_t now_ms) : interval_ms_(interval_ms), heard_ms_(now_ms) {}

  // How long the next read may wait for a byte: -1 for no limit.
  int WaitMs(int64_t now_ms) const {
    if (interval_ms_ == 0) return -1;
    return static_cast<int>(std::clamp<int64_t>(DueMs() - now_ms, 0, interval_ms_));
  }

  // Bytes arrived from the server.
  void Heard(int64_t now_ms) {
    heard_ms_ = now_ms;
    pinged_ = false;
  }

  // A read waited WaitMs and nothing arrived: what to do now.
  Action Silence(int64_t now_ms) {
    if (interval_ms_ == 0 || now_ms < DueMs()) return Action::kWait;
    if (pinged_) return Action::kGiveUp;
    pinged_ = true;
    ping_ms_ = now_ms;
    return Action::kSendPing;
  }

  // How long the server has been silent.
  int64_t SilentMs(int64_t now_ms) const { return now_ms - heard_ms_; }

 private:
  int64_t DueMs() const { return (pinged_ ? ping_ms_ : heard_ms_) + interval_ms_; }

  uint32_t interval_ms_;
  int64_t heard_ms_;
  int64_t ping_ms_ = 0;
  bool pinged_ = false;
};

}  // namespace halvern::websocket::detail
