// HalvernClient: the bridge between the server and the devices of this site.
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/check/Check.h"
#include "app/settings/SettingsFile.h"
#include "app/uHalvernClient.h"
#include "platform/toolkit/shell/ProgramEntry.h"
#include "platform/toolkit/shell/ProgramStart.h"
#include "platform/toolkit/shell/RunApplication.h"
#include "platform/toolkit/shell/WindowBackend.h"
#ifdef _WIN32
#include "app/ServiceCommand.h"
#endif

namespace {

using halvern::app::SettingsFile;
using halvern::app::SettingsHome;

// The packaged build (HALVERN_PACKAGED, the program the package installs) keeps
// its settings in the user's configuration folder, the portable one beside itself.
#ifdef HALVERN_PACKAGED
constexpr SettingsHome kSettingsHome = SettingsHome::kUserConfig;
#else
constexpr SettingsHome kSettingsHome = SettingsHome::kBesideExecutable;
#endif

// The file named on the command line (made absolute, so the line that names
// it is unambiguous), or the build's default.
SettingsFile ChooseSettings(const std::optional<std::string>& option) {
  if (option) return SettingsFile(std::filesystem::absolute(*option).lexically_normal().string());
  return SettingsFile::Default(kSettingsHome);
}

// --check instead of the window (app/check/Check.h); --json and --no-devices
// belong to it.
std::optional<int> RunCheckWhenAsked(const std::string& program, bool check, bool json,
                                     bool no_devices, const std::optional<std::string>& settings) {
  if (!check && !json && !no_devices) return std::nullopt;
  halvern::platform::PrepareConsole(halvern::platform::ConsoleUse::kMessages);
  if (!check) {
    std::cerr << program << ": " << (json ? "--json" : "--no-devices")
              << " goes with --check (see " << program << " --help)\n";
    return 2;
  }
  return halvern::app::check::RunCheck({ChooseSettings(settings).Path(), json, !no_devices},
                                       std::cout);
}

int RunHalvernClient(int argc, char** argv) {
#ifdef _WIN32
  // The Windows service's commands, the service itself included (app/ServiceCommand.h).
  if (halvern::app::AsksForService(std::vector<std::string_view>(argv + (argc > 0 ? 1 : 0), argv + argc))) {
    return halvern::app::RunServiceCommand(argc, argv);
  }
  std::optional<std::string> service_option;  // only listed by --help: handled above
#endif
  using halvern::platform::TApplication;
  std::optional<std::string> settings_option;
  std::optional<std::string> log_requests_option;
  std::optional<std::string> check_option;
  std::optional<std::string> json_option;
  std::optional<std::string> no_devices_option;
  const halvern::platform::ValueOption options[] = {
      {"--settings", "PATH",
       "the settings file; default: " + halvern::app::DefaultSettingsHelp(kSettingsHome),
       &settings_option},
      {"--log-requests", "", "log one line per relayed request (as [log] requests=1)",
       &log_requests_option},
      {"--check", "",
       "check the settings, the server and each device once, print a report and exit "
       "(0: all answer, 1: the server or a device failed, or the bridge is switched off, "
       "2: the settings cannot be used, 130/143: interrupted by Ctrl+C/SIGTERM)",
       &check_option},
      {"--json", "", "with --check: the report as one JSON document", &json_option},
      {"--no-devices", "", "with --check: do not ask the devices", &no_devices_option},
#ifdef _WIN32
      {"--service", "install|uninstall",
       "install or remove the Windows service Halvern (elevated prompt); with --settings PATH, "
       "its settings file (default %ProgramData%\\Halvern\\HalvernClient.ini)",
       &service_option},
#endif
  };
#ifdef HALVERN_WINDOW_MODULE
  halvern::platform::UseWindowModule(HALVERN_WINDOW_MODULE);
#endif
  const std::string program = halvern::platform::ProgramName(argc > 0 ? argv[0] : nullptr);
  return halvern::platform::RunApplication(
      argc, argv, HALVERN_VERSION,
      [&](TApplication& application) {
        SettingsFile settings = ChooseSettings(settings_option);
        std::cerr << program << ": settings file " << settings.Path() << std::endl;
        auto form = std::make_unique<halvern::app::TForm2>(application, std::move(settings));
        if (log_requests_option) form->FWatch->LogRequests();
        return form;
      },
      options,
      [&] {
        return RunCheckWhenAsked(program, check_option.has_value(), json_option.has_value(),
                                 no_devices_option.has_value(), settings_option);
      });
}

}  // namespace

HALVERN_PROGRAM_ENTRY(RunHalvernClient)
