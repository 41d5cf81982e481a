#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace halvern::app {

// The Windows service commands of the program:
//
//   HalvernClient.exe --service install [--settings PATH]
//   HalvernClient.exe --service uninstall
//   HalvernClient.exe --service run [--settings PATH]   (the service control manager's)
//
// "--service=ACTION" and "--settings=PATH" work too. The settings file
// defaults to %ProgramData%\Halvern\HalvernClient.ini; a relative PATH is
// made absolute against the current folder, since the service does not start
// there.
struct ServiceCommand {
  enum class Action { kInstall, kUninstall, kRun };
  Action action = Action::kRun;
  std::optional<std::string> settings;  // as given
};

// Whether the command line asks for a service command at all: one of its
// arguments is "--service" or starts with "--service=".
bool AsksForService(std::span<const std::string_view> arguments);

// Reads `arguments` (without the program's name) into `command`; returns the
// usage error, "" when they are good. Any argument but the ones above, one
// given twice, an unknown action or --settings with uninstall is an error.
std::string ParseServiceCommand(std::span<const std::string_view> arguments,
                                ServiceCommand& command);

// Carries out the service command on the command line (AsksForService said
// yes): install or uninstall, with what they say on standard output and
// errors on standard error, or the bridge itself as the service
// (platform/toolkit/service/win/ServiceRun.h), headless. Returns the exit code:
// 0, 1 when the command failed (not elevated, say), 2 for a usage error.
int RunServiceCommand(int argc, char** argv);

}  // namespace halvern::app
