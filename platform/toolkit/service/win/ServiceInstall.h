#pragma once

#include <string>

namespace halvern::platform::service {

// Registers and removes the Windows service "Halvern" (ServiceDefinition.h).
// Both need an administrator's rights (an elevated prompt); without them they
// raise halvern::Exception with a message that says so. Every other failure
// raises halvern::Exception with the system's words for it. Main thread.

// The default settings file of the service,
// %ProgramData%\Halvern\HalvernClient.ini (UTF-8). Raises
// halvern::Exception when the system has no %ProgramData%.
std::string DefaultSettingsFile();

// Registers the service: `program` (the absolute path of HalvernClient.exe)
// started as "--service run --settings `settings_file`" (absolute), by
// LocalService, started at boot (automatic, delayed), restarted 5 s after a
// failure, given 30 s to stop at shutdown; its event log source "Halvern"
// with the program as message file. The settings file's folder is made when
// missing, with access for LocalService and the Administrators only
// (kSettingsFolderSddl); an existing folder keeps its rights, and the
// returned note says what the service account needs there. Returns what to
// tell the user, which names any of these settings that the system does not
// offer (Wine lacks some; Windows has them all). Raises halvern::Exception
// when the service is installed already (nothing is changed then).
std::string Install(const std::string& program, const std::string& settings_file);

// Stops the service when it runs (waiting for it, at most as long as it
// may take at shutdown), removes it and its event log source. Leaves its
// settings. Returns what to tell the user. Raises halvern::Exception when it
// is not installed.
std::string Uninstall();

}  // namespace halvern::platform::service
