/*
 * Computes the link's phase from its number and a few flags. Each attempt takes a new number, and
 * the link is open while open_link_ equals it. Ending it only zeroes open_link_, so the causes
 * stay until the close.
 */
#include "websocket/LinkLife.h"

#include <utility>

namespace halvern {

LinkLife::Phase LinkLife::CurrentPhase() const {
  if (link_ == 0) return Phase::kIdle;
  // Tested before opened_, since an attempt may be closed without ever having opened.
  if (closing_) return Phase::kClosing;
  if (!opened_) return Phase::kAttempting;
  return open_link_ == link_ ? Phase::kOpen : Phase::kEnding;
}

void LinkLife::BeginAttempt() {
  ++link_;
  open_link_ = 0;
  opened_ = false;
  closing_ = false;
  close_sent_ = false;
  close_status_ = 0;
  close_reason_.clear();
  fail_status_ = 0;
  fail_reason_.clear();
  send_failure_ = nullptr;
  transport_closed_ = false;
}

void LinkLife::Open() {
  opened_ = true;
  reader_link_ = link_;
  open_link_ = link_.load();
}

void LinkLife::EndReading(uint64_t reader) {
  // A late reader of link 4 leaves link 5 open.
  if (open_link_ == reader) EndLink();
}

LinkLife::CloseFrame LinkLife::BeginClose(uint16_t status) {
  closing_ = true;
  EndLink();
  // Taken once: a second BeginClose finds 0 and uses its own status.
  const uint16_t left = std::exchange(close_status_, 0);
  return {left != 0 ? left : status, std::exchange(close_reason_, {})};
}

bool LinkLife::RecordFailure(uint16_t status, std::string reason) {
  // 0 means none recorded, so callers must pass a nonzero status.
  if (fail_status_ != 0) return false;
  EndLink();
  fail_status_ = status;
  fail_reason_ = std::move(reason);
  return true;
}

std::optional<LinkLife::CloseFrame> LinkLife::RecordedFailure() const {
  if (fail_status_ == 0) return std::nullopt;
  return CloseFrame{fail_status_, fail_reason_};
}

void LinkLife::LeaveCloseFrame(uint16_t status, std::string reason) {
  close_status_ = status;
  close_reason_ = std::move(reason);
}

void LinkLife::NoteSendFailure(std::exception_ptr failure) {
  if (!send_failure_) send_failure_ = std::move(failure);
}

}  // namespace halvern
