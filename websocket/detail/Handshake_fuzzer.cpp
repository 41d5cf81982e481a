// Feeds an arbitrary server answer to the handshake checks: the answer is cut
// into lines the way the transport reads them (up to LF, a CR before it
// dropped) up to the empty line, trimmed, and validated against the accept
// value of a fixed key. Whatever the server says must end in true, false or
// the client's exception, never in a fault.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/Exception.h"
#include "text/Trim.h"
#include "websocket/detail/Handshake.h"

namespace {

std::vector<std::string> AnswerLines(std::string_view answer) {
  std::vector<std::string> lines;
  while (!answer.empty()) {
    const size_t end = answer.find('\n');
    std::string_view line = answer.substr(0, end);
    answer = end == std::string_view::npos ? std::string_view() : answer.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    lines.emplace_back(halvern::TrimBlanksAndControls(line));
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvern::websocket::detail;
  static const std::string accept = AcceptFor("dGhlIHNhbXBsZSBub25jZQ==");
  const std::vector<std::string> lines =
      AnswerLines(std::string_view(reinterpret_cast<const char*>(data), size));
  HeaderValue(lines, "Sec-WebSocket-Accept");
  try {
    ValidateHandshake(lines, accept);
  } catch (const halvern::Exception&) {
  }
  return 0;
}
