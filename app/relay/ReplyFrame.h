#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "websocket/TextSource.h"

namespace halvern::app {

// The reply frame's text: the request id (UTF-8) preceded by one blank for
// each character by which it is shorter than 10 (a longer id stands whole),
// the status in at least three digits, then `body` (local code page)
// converted to UTF-8, with no separator.
std::string ReplyFrame(std::string_view request_id, int status, std::string_view body);

// The same text produced while it is sent: the body is converted a piece at
// a time straight into the outgoing frame, so a reply of many MiB is held
// once, as the device's body, and never as a whole frame.
class ReplyText : public TextSource {
 public:
  ReplyText(std::string_view request_id, int status, std::string body);

  uint64_t Size() const override { return head_.size() + body_size_; }
  size_t NextPiece(char* out, size_t room) override;

 private:
  std::string head_;  // blanks, id and status
  std::string body_;  // in the code page
  size_t body_size_;  // of its UTF-8 form
  size_t head_at_ = 0;
  size_t body_at_ = 0;
};

}  // namespace halvern::app
