#pragma once

#include <string>
#include <string_view>

namespace halvern::platform {

// The full path of the running executable, read from /proc/self/exe. Raises
// halvern::Exception when the link cannot be read.
std::string ExecutablePath();

// The settings file that belongs to an executable: its path with the file
// name's extension replaced by ".ini", or ".ini" appended when the file name
// has none. The extension starts at the last "." of the file name; a "." in a
// folder name does not count ("/opt/app.d/halvern" gives "/opt/app.d/halvern.ini").
std::string SettingsPathFor(std::string_view executable_path);

// The debugger output: writes `text` as one line to standard error, in a single
// write so that lines from different threads do not mix. Line breaks inside the
// text become blanks, so one call is always exactly one line. Safe from any
// thread; failures to write are ignored.
void OutputDebugString(std::string_view text);

}  // namespace halvern::platform
