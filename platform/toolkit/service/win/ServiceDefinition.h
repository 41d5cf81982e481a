#pragma once

#include <string>
#include <string_view>

namespace halvern::platform::service {

// How the bridge is registered as a Windows service: one source for the
// installer, the running service and their tests. Texts are UTF-16, as the
// service control manager's "W" functions take them.

inline constexpr std::wstring_view kName = L"Halvern";
inline constexpr std::wstring_view kDisplayName = L"Halvern bridge";
inline constexpr std::wstring_view kDescription =
    L"Relays the requests of a central server to the HTTP devices of this site "
    L"(Halvern, headless).";
// The event log source that the service writes to (Application log).
inline constexpr std::wstring_view kEventSource = L"Halvern";
// The service's account: LocalService has no rights beyond a user's on this
// machine and none on the network beyond its outbound connections, which is
// all the bridge needs (the server, the devices); its settings folder grants
// it what it must write.
inline constexpr std::wstring_view kAccount = L"NT AUTHORITY\\LocalService";

// Restart after any failure, 5 s later (the Linux unit's Restart=always,
// RestartSec=5); the count of failures starts over after a day without one.
inline constexpr unsigned long kRestartDelayMs = 5000;
inline constexpr unsigned long kFailureResetSeconds = 24 * 60 * 60;
// How long Windows waits at shutdown for the service to stop once it has
// been told (pre-shutdown), and what the service says it needs while it
// stops: closing the link and saving the settings take far less.
inline constexpr unsigned long kPreShutdownTimeoutMs = 30000;
inline constexpr unsigned long kStopWaitHintMs = 20000;

// The argument of --service that the service control manager starts the
// program with.
inline constexpr std::string_view kRunAction = "run";

// The service's settings: %ProgramData%\Halvern\HalvernClient.ini by default.
inline constexpr std::string_view kSettingsFolderName = "Halvern";
inline constexpr std::string_view kSettingsFileName = "HalvernClient.ini";

// The access rights of a settings folder that the installer makes, in the
// security descriptor language (SDDL): owned by the Administrators, with a
// protected list (nothing inherited from %ProgramData%, where every user may
// read) of two entries, both inherited by the files and folders inside:
// Administrators full control, LocalService modify (read, write, make and
// delete files, which the settings file's atomic replacement needs; not
// change the rights). Nobody else may read the settings, which may hold a
// token and device passwords.
inline constexpr std::wstring_view kSettingsFolderSddl =
    L"O:BAG:BAD:P(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;LS)";

// `argument` as one argument of a Windows command line, as the C runtime and
// CommandLineToArgvW split it again: unchanged when it holds no space, tab
// or quote and is not empty; otherwise in quotes, each quote escaped with a
// backslash and the backslashes before a quote (or the closing one) doubled.
std::wstring QuoteArgument(std::wstring_view argument);

// The command line that the service control manager starts: the program,
// always in quotes (an unquoted path with spaces would let C:\Program.exe
// run instead), then "--service run --settings" and the settings file.
std::wstring ServiceCommandLine(std::wstring_view program, std::wstring_view settings_file);

}  // namespace halvern::platform::service
