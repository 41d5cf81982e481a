#include "platform/toolkit/process/StandardError.h"

#include <string>

#include "platform/system/StandardError.h"

namespace halvern::platform {

namespace {

// The system's line end: a Windows console or log file reads "\r\n".
#ifdef _WIN32
constexpr std::string_view kLineEnd = "\r\n";
#else
constexpr std::string_view kLineEnd = "\n";
#endif

}  // namespace

void WriteLineToStandardError(std::string_view line) {
  std::string text(line);
  text += kLineEnd;
  WriteAllToStandardError(text);
}

}  // namespace halvern::platform
