// The service commands' command line.
#include "app/ServiceCommand.h"

#include <gtest/gtest.h>

#include <vector>

namespace halvern::app {
namespace {

using Action = ServiceCommand::Action;

// Every argument is looked at wherever it stands, even one that is another option's value.
// "--service.ini" passes as a settings value only because it is neither "--service" itself nor
// followed by "=".
TEST(ServiceCommandTest, AsksForServiceOnlyWithTheServiceOption) {
  using Arguments = std::vector<std::string_view>;
  EXPECT_TRUE(AsksForService(Arguments{"--service", "install"}));
  EXPECT_TRUE(AsksForService(Arguments{"--settings", "x.ini", "--service=run"}));
  EXPECT_FALSE(AsksForService(Arguments{}));
  EXPECT_FALSE(AsksForService(Arguments{"--headless", "--settings", "--service.ini"}));
  EXPECT_FALSE(AsksForService(Arguments{"--services"}));
}

// Covers both spellings and either order of the options. The settings are expected exactly as
// typed, so "site.ini" stays relative here; making it absolute is left to the code that runs the
// command.
TEST(ServiceCommandTest, ReadsEachActionWithItsSettings) {
  struct Case {
    std::vector<std::string_view> arguments;
    Action action;
    std::optional<std::string> settings;
  };
  const Case cases[] = {
      {{"--service", "install"}, Action::kInstall, std::nullopt},
      {{"--service=install", "--settings", "C:\\a b\\x.ini"}, Action::kInstall, "C:\\a b\\x.ini"},
      {{"--settings=site.ini", "--service", "install"}, Action::kInstall, "site.ini"},
      {{"--service", "uninstall"}, Action::kUninstall, std::nullopt},
      {{"--service", "run", "--settings", "C:\\ProgramData\\Halvern\\HalvernClient.ini"},
       Action::kRun, "C:\\ProgramData\\Halvern\\HalvernClient.ini"},
  };
  for (const Case& c : cases) {
    // A new command for each case, because settings left from the one before would be reported as
    // given twice.
    ServiceCommand command;
    EXPECT_EQ(ParseServiceCommand(c.arguments, command), "");
    EXPECT_EQ(command.action, c.action);
    EXPECT_EQ(command.settings, c.settings);
  }
}

// A lone "--service" counts as an action with an empty name and gets the "takes" message, while
// leaving the option out gets the "needs" message. Parsing stops at the first error, so each case
// expects a single text.
TEST(ServiceCommandTest, RefusesWhatItDoesNotKnow) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::string error;
  };
  const Case cases[] = {
      {{"--service"}, "--service takes install, uninstall or run"},
      {{"--service", "start"}, "--service takes install, uninstall or run"},
      {{"--service", "install", "--service", "run"}, "--service given twice"},
      {{"--service", "install", "--settings"}, "--settings needs a value"},
      {{"--service", "install", "--settings=a", "--settings=b"}, "--settings given twice"},
      {{"--service", "install", "--headless"}, "unknown argument \"--headless\" with --service"},
      {{"--service", "uninstall", "--settings", "x.ini"}, "--service uninstall takes no --settings"},
      {{"--settings", "x.ini"}, "--service needs install, uninstall or run"},
  };
  for (const Case& c : cases) {
    ServiceCommand command;
    EXPECT_EQ(ParseServiceCommand(c.arguments, command), c.error);
  }
}

}  // namespace
}  // namespace halvern::app
