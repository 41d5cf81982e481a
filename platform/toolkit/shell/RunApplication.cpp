/*
 * Turns a command line into a running application and an exit code. Parse fills a CommandLine and
 * the caller's option values first, so that a usage error, --help or --version ends the program
 * before the command or a backend is reached. After that the optional command may answer with an
 * exit code; otherwise CreateApplication picks the window or headless backend, on which the form
 * is created, run and destroyed in that order. Exceptions from the command onwards are turned into
 * a message and exit code 1.
 */
#include "platform/toolkit/shell/RunApplication.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/toolkit/headless/HeadlessApplication.h"
#include "platform/toolkit/shell/ProgramStart.h"
#include "platform/toolkit/shell/WindowBackend.h"

namespace halvern::platform {

namespace {

constexpr int kUsageError = 2;

constexpr std::string_view kHeadless = "--headless";
constexpr std::string_view kHelp = "--help";
constexpr std::string_view kVersion = "--version";

// One line of the option list: the option with its placeholder, then its help.
struct HelpLine {
  std::string option;
  // A view into the caller's ValueOption or a literal, so a line must not outlive the options;
  // `option` is owned because PrintHelp composes it.
  std::string_view help;
};

void PrintHelp(const std::string& program, std::span<const ValueOption> options) {
  std::vector<HelpLine> lines = {{std::string(kHeadless), "run without the window"}};
  std::cout << "Usage: " << program << " [" << kHeadless << "]";
  for (const ValueOption& option : options) {
    std::string usage = std::string(option.name);
    if (!option.placeholder.empty()) usage.append(" ").append(option.placeholder);
    std::cout << " [" << usage << "]";
    // `usage` is moved from here, so it has to be printed first.
    lines.push_back({std::move(usage), option.help});
  }
  lines.push_back({std::string(kVersion), "print the program's name and version and exit"});
  lines.push_back({std::string(kHelp), "print this help and exit"});
  std::cout << "\nOpens the window; with --headless it runs without one, writing what the window"
               " would show to standard output.\n";
  if (const std::string_view fallback = HeadlessFallbackHelp(); !fallback.empty()) {
    std::cout << fallback << '\n';
  }
  std::cout << "Options:\n";
  // The longest option sets the column. With the built-in options alone the width is 10, from
  // "--headless", so "--version" with its 9 characters is followed by 10 + 2 - 9 = 3 spaces.
  size_t width = 0;
  for (const HelpLine& line : lines) width = std::max(width, line.option.size());
  for (const HelpLine& line : lines) {
    std::cout << "  " << line.option << std::string(width + 2 - line.option.size(), ' ')
              << line.help << '\n';
  }
}

// What the command line asks for.
struct CommandLine {
  bool headless = false;
  bool help = false;
  bool version = false;
};

// Reads the arguments into `line` and the value options; returns the error
// message, "" when the command line is good.
std::string Parse(int argc, char** argv, std::span<const ValueOption> options, CommandLine& line) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == kHeadless) {
      line.headless = true;
      continue;
    }
    if (argument == kHelp) {
      line.help = true;
      continue;
    }
    if (argument == kVersion) {
      line.version = true;
      continue;
    }
    // Requiring "=" right after the name keeps longer words out: for an option "--settings",
    // "--settings=x.ini" matches, while "--settingsfile" ends as an unknown argument.
    const auto option = std::find_if(options.begin(), options.end(), [&](const ValueOption& o) {
      return argument == o.name ||
             (argument.starts_with(o.name) && argument.substr(o.name.size()).starts_with('='));
    });
    if (option == options.end()) return "unknown argument \"" + std::string(argument) + "\"";
    // The caller's optional doubles as the mark that the option was seen, so it must be empty on
    // entry.
    if (option->value->has_value()) return std::string(option->name) + " given twice";
    if (option->placeholder.empty()) {
      // The match above leaves only the "=" form as a difference, so even "--name=" is refused for
      // a flag.
      if (argument != option->name) return std::string(option->name) + " takes no value";
      *option->value = std::string();
      continue;
    }
    std::string value;
    if (argument.size() > option->name.size()) {
      // The 1 skips the "=": with the 10 characters of "--settings", "--settings=x.ini" is cut at
      // 11 and gives "x.ini".
      value = argument.substr(option->name.size() + 1);
    } else if (i + 1 < argc) {
      // The next argument is taken as it stands, even when it begins with dashes, and the
      // increment keeps the loop from reading it again as an option.
      value = argv[++i];
    }
    // Catches "--name=", a name at the end of the command line and an empty next argument alike.
    if (value.empty()) return std::string(option->name) + " needs a value";
    *option->value = std::move(value);
  }
  return {};
}

std::unique_ptr<TApplication> CreateApplication(bool headless, const std::string& program) {
  if (!headless) {
    std::string reason;
    if (std::unique_ptr<TApplication> window = CreateWindowApplication(program, reason)) {
      return window;
    }
    // Prepared before the message below, which might otherwise go to a stream that reaches
    // nothing.
    PrepareConsole(ConsoleUse::kHeadless);
    std::cerr << program << ": " << reason << ", running headless\n";
    return std::make_unique<HeadlessApplication>();
  }
  PrepareConsole(ConsoleUse::kHeadless);
  return std::make_unique<HeadlessApplication>();
}

}  // namespace

std::string ProgramName(const char* argv0) {
  std::string_view name = argv0 != nullptr && *argv0 ? argv0 : "HalvernClient";
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  // The size check keeps a file called just ".exe" from ending up with an empty name.
  if (name.size() > 4 && name.ends_with(".exe")) name.remove_suffix(4);
  return std::string(name);
}

int RunApplication(int argc, char** argv, std::string_view version, const FormFactory& factory,
                   std::span<const ValueOption> options, const ProgramCommand& command) {
  PrepareProcess();
  const std::string program = ProgramName(argc > 0 ? argv[0] : nullptr);
  CommandLine line;
  // An error anywhere wins over --help and --version, as they are looked at only after the whole
  // line has parsed.
  if (const std::string error = Parse(argc, argv, options, line); !error.empty()) {
    PrepareConsole(ConsoleUse::kMessages);
    std::cerr << program << ": " << error << " (see " << program << " --help)\n";
    return kUsageError;
  }
  if (line.help) {
    PrepareConsole(ConsoleUse::kMessages);
    PrintHelp(program, options);
    return 0;
  }
  if (line.version) {
    PrepareConsole(ConsoleUse::kMessages);
    std::cout << program << ' ' << version << '\n';
    return 0;
  }
  const bool headless = line.headless;
  try {
    if (command) {
      // An answer of 0 is still an answer and ends the program; only an empty optional goes on to
      // the backend.
      if (const std::optional<int> code = command()) return *code;
    }
    // Owned inside the try block, so when creating the form or the loop throws, the application is
    // destroyed before the handler writes its message; DestroyMainForm is then skipped.
    std::unique_ptr<TApplication> application = CreateApplication(headless, program);
    application->CreateForm(factory);
    application->Run();
    application->DestroyMainForm();
    return 0;
  } catch (const std::exception& error) {
    std::cerr << program << ": " << MessageOf(error) << '\n';
    return 1;
  }
}

}  // namespace halvern::platform
