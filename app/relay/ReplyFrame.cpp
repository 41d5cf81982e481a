/*
 * Builds the text of a reply frame, either whole (ReplyFrame) or piece by piece (ReplyText). Both
 * take the head from the same helper and convert the body from the code page to UTF-8.
 */
#include "app/relay/ReplyFrame.h"

#include <algorithm>
#include <cstring>

#include "text/UTF8.h"

namespace halvern::app {

namespace {

constexpr size_t kRequestIdWidth = 10;

// The frame's text before the body: blanks, id, status.
std::string HeadOf(std::string_view request_id, int status) {
  std::string head;
  const auto characters =
      static_cast<size_t>(std::count_if(request_id.begin(), request_id.end(), [](char c) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so an id is
        // padded by characters and not by bytes.
        return (static_cast<uint8_t>(c) & 0xC0) != 0x80;
      }));
  if (characters < kRequestIdWidth) head.append(kRequestIdWidth - characters, ' ');
  head += request_id;
  // Widened before the sign is turned, as the lowest int has no positive int. The zeros go between
  // sign and digits: 7 gives "007" and -5 gives "-005".
  const std::string digits = std::to_string(status < 0 ? -static_cast<int64_t>(status) : status);
  if (status < 0) head += '-';
  if (digits.size() < 3) head.append(3 - digits.size(), '0');
  head += digits;
  return head;
}

}  // namespace

std::string ReplyFrame(std::string_view request_id, int status, std::string_view body) {
  std::string frame = HeadOf(request_id, status);
  AppendCodePageToUtf8(body, frame);
  return frame;
}

// The size is taken from `body_`, not from the moved parameter, so `body_` must stay declared
// before `body_size_`.
ReplyText::ReplyText(std::string_view request_id, int status, std::string body)
    : head_(HeadOf(request_id, status)),
      body_(std::move(body)),
      body_size_(Utf8SizeOfCodePage(body_)) {}

size_t ReplyText::NextPiece(char* out, size_t room) {
  size_t written = std::min(room, head_.size() - head_at_);
  std::memcpy(out, head_.data() + head_at_, written);
  head_at_ += written;
  // A body byte takes up to three bytes, and the last form is written as four.
  const size_t left = room - written;
  // With 10 bytes left, 3 body bytes are taken: 3 + 3 + 4 = 10 at most. The test for 0 keeps `left
  // - 1` from wrapping. Below 4 bytes no body byte is taken, so once the head is out a caller must
  // offer at least 4 to get further.
  const size_t body_bytes = left == 0 ? 0 : std::min((left - 1) / 3, body_.size() - body_at_);
  if (body_bytes == 0) return written;
  written +=
      WriteCodePageAsUtf8(std::string_view(body_).substr(body_at_, body_bytes), out + written);
  body_at_ += body_bytes;
  return written;
}

}  // namespace halvern::app
