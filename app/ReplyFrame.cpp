#include "app/ReplyFrame.h"

#include <algorithm>
#include <cstdint>

#include "text/UTF8.h"

namespace halvern::app {

namespace {

constexpr size_t kRequestIdWidth = 10;

}  // namespace

std::string ReplyFrame(std::string_view request_id, int status, std::string_view body) {
  std::string frame;
  const auto characters = static_cast<size_t>(std::count_if(
      request_id.begin(), request_id.end(),
      [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; }));
  if (characters < kRequestIdWidth) frame.append(kRequestIdWidth - characters, ' ');
  frame += request_id;
  std::string digits = std::to_string(status < 0 ? -static_cast<int64_t>(status) : status);
  if (status < 0) frame += '-';
  if (digits.size() < 3) frame.append(3 - digits.size(), '0');
  frame += digits;
  AppendCodePageToUtf8(body, frame);
  return frame;
}

}  // namespace halvern::app
