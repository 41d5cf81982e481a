/*
 * Turns the command line into one service command and carries it out. Parsing fills a
 * ServiceCommand or returns a usage message; only a good command goes on, either to install or
 * uninstall, which print their result and turn exceptions into an exit code, or to the service
 * run, which builds the main form through a factory. Settings paths stay as typed until a command
 * needs them, and are made absolute then.
 */
#include "app/ServiceCommand.h"

#include <filesystem>
#include <iostream>
#include <memory>
#include <vector>

#include "app/settings/SettingsFile.h"
#include "app/uHalvernClient.h"
#include "base/Exception.h"
#include "platform/system/System.h"
#include "platform/toolkit/service/win/ServiceDefinition.h"
#include "platform/toolkit/service/win/ServiceInstall.h"
#include "platform/toolkit/service/win/ServiceRun.h"
#include "platform/toolkit/shell/ProgramStart.h"
#include "platform/toolkit/shell/RunApplication.h"

namespace halvern::app {

namespace {

constexpr int kFailed = 1;
constexpr int kUsageError = 2;
constexpr std::string_view kService = "--service";
constexpr std::string_view kSettings = "--settings";

// The value of "--name VALUE" or "--name=VALUE" at arguments[i] (moving i
// past it), or nothing when arguments[i] is not that option.
std::optional<std::string_view> ValueOf(std::string_view name,
                                        std::span<const std::string_view> arguments, size_t& i) {
  const std::string_view argument = arguments[i];
  if (argument == name) {
    // An option without its value gives an empty view, not nothing, so the caller can tell
    // "present but empty" from "not this option".
    if (i + 1 >= arguments.size()) return std::string_view();
    return arguments[++i];
  }
  // The "=" must follow the name directly, so "--services" does not match. For "--service=run" the
  // value starts at index 9 + 1 = 10.
  if (argument.starts_with(name) && argument.substr(name.size()).starts_with('=')) {
    return argument.substr(name.size() + 1);
  }
  return std::nullopt;
}

std::optional<ServiceCommand::Action> ActionNamed(std::string_view name) {
  if (name == "install") return ServiceCommand::Action::kInstall;
  if (name == "uninstall") return ServiceCommand::Action::kUninstall;
  if (name == platform::service::kRunAction) return ServiceCommand::Action::kRun;
  return std::nullopt;
}

// The path is tidied by its text alone, so the file need not exist yet: "etc/../x.ini" becomes
// "x.ini" in the current folder.
std::string AbsoluteSettings(const ServiceCommand& command) {
  if (!command.settings) return platform::service::DefaultSettingsFile();
  return std::filesystem::absolute(*command.settings).lexically_normal().string();
}

int InstallOrUninstall(const ServiceCommand& command, const std::string& program) {
  platform::PrepareConsole(platform::ConsoleUse::kMessages);
  try {
    if (command.action == ServiceCommand::Action::kInstall) {
      std::cout << platform::service::Install(platform::ExecutablePath(), AbsoluteSettings(command));
    } else {
      std::cout << platform::service::Uninstall();
    }
    return 0;
  } catch (const std::exception& error) {
    std::cerr << program << ": " << MessageOf(error) << '\n';
    return kFailed;
  }
}

// The factory holds references to the command and the program name, so both must outlive
// RunService.
int RunAsService(const ServiceCommand& command, const std::string& program) {
  const platform::FormFactory factory = [&](platform::TApplication& application) {
    SettingsFile settings(AbsoluteSettings(command));
    // The path has to be printed before the next line moves the settings into the form.
    std::cerr << program << ": settings file " << settings.Path() << std::endl;
    return std::make_unique<TForm2>(application, std::move(settings));
  };
  return platform::service::RunService(factory, program);
}

}  // namespace

bool AsksForService(std::span<const std::string_view> arguments) {
  for (const std::string_view argument : arguments) {
    if (argument == kService || argument.starts_with(std::string(kService) + "=")) return true;
  }
  return false;
}

std::string ParseServiceCommand(std::span<const std::string_view> arguments,
                                ServiceCommand& command) {
  // Kept apart from command.action, whose default is already kRun and could not show whether an
  // action was given.
  std::optional<ServiceCommand::Action> action;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (const auto value = ValueOf(kService, arguments, i)) {
      if (action) return "--service given twice";
      action = ActionNamed(*value);
      if (!action) return "--service takes install, uninstall or run";
    } else if (const auto path = ValueOf(kSettings, arguments, i)) {
      // Relies on the caller passing a command with no settings; otherwise the first --settings
      // would count as a repeat.
      if (command.settings) return "--settings given twice";
      if (path->empty()) return "--settings needs a value";
      command.settings = std::string(*path);
    } else {
      return "unknown argument \"" + std::string(arguments[i]) + "\" with --service";
    }
  }
  if (!action) return "--service needs install, uninstall or run";
  // Checked only after the loop, since --settings may come before --service.
  if (*action == ServiceCommand::Action::kUninstall && command.settings) {
    return "--service uninstall takes no --settings";
  }
  command.action = *action;
  return {};
}

int RunServiceCommand(int argc, char** argv) {
  const std::string program = platform::ProgramName(argc > 0 ? argv[0] : nullptr);
  // With argc 0 there is no program name to skip, and the list is empty.
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  ServiceCommand command;
  if (const std::string error = ParseServiceCommand(arguments, command); !error.empty()) {
    platform::PrepareConsole(platform::ConsoleUse::kMessages);
    std::cerr << program << ": " << error << " (see " << program << " --help)\n";
    return kUsageError;
  }
  if (command.action == ServiceCommand::Action::kRun) return RunAsService(command, program);
  return InstallOrUninstall(command, program);
}

}  // namespace halvern::app
