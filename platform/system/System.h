#pragma once

#include <string>
#include <string_view>

// <windows.h> names its own OutputDebugString as a macro; the name here is
// the program's function.
#ifdef OutputDebugString
#undef OutputDebugString
#endif

namespace halvern::platform {

// The full path of the running executable: on Linux read from
// /proc/self/exe; on Windows from GetModuleFileNameW, in UTF-8, however long
// (a path beyond MAX_PATH included). Raises halvern::Exception when the
// system cannot tell it.
std::string ExecutablePath();

// The settings file that belongs to an executable: its path with the file
// name's extension replaced by ".ini", or ".ini" appended when the file name
// has none. The extension starts at the last "." of the file name; a "." in a
// folder name does not count ("/opt/app.d/halvern" gives "/opt/app.d/halvern.ini").
// Folders end at "/"; on Windows at "\" too ("C:\app.d\halvern" gives
// "C:\app.d\halvern.ini").
std::string SettingsPathFor(std::string_view executable_path);

// The debugger output: writes `text` as one line, in a single call so that
// lines from different threads do not mix. Line breaks inside the text become
// blanks, so one call is always exactly one line. Safe from any thread;
// failures to write are ignored.
//
// On Linux the line goes to standard error. On Windows it goes to the
// debugger (OutputDebugStringW: a debugger, or DebugView, shows it) and also
// to standard error when the program has one, so that the console program
// shows it as on Linux; a program started without a console has none and
// writes to the debugger only. The text is taken as UTF-8.
void OutputDebugString(std::string_view text);

}  // namespace halvern::platform
