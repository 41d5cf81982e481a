#pragma once

#include <string>
#include <string_view>

namespace halvern::app {

// The reply frame: the request id (UTF-8) preceded by one blank for each
// character by which it is shorter than 10 (a longer id stands whole), the
// status in at least three digits, then `body` (local code page) converted to
// UTF-8, with no separator. Built in one buffer of the final size.
std::string ReplyFrame(std::string_view request_id, int status, std::string_view body);

}  // namespace halvern::app
