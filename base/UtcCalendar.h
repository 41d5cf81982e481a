#pragma once

#include <chrono>
#include <ctime>

namespace halvern {

// The calendar date and time of `at` in UTC, on every system.
std::tm UtcCalendar(std::chrono::system_clock::time_point at);

}  // namespace halvern
