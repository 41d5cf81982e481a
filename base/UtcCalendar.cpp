/*
 * Breaks a system clock time into UTC calendar fields.
 */
#include "base/UtcCalendar.h"

namespace halvern {

std::tm UtcCalendar(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm parts{};
#ifdef _WIN32
  // Takes the result first and the time second, the reverse of gmtime_r.
  gmtime_s(&parts, &seconds);
#else
  gmtime_r(&seconds, &parts);
#endif
  return parts;
}

}  // namespace halvern
