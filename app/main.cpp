// HalvernClient: the bridge between the server and the devices of this site.
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "app/SettingsFile.h"
#include "app/uHalvernClient.h"
#include "platform/toolkit/RunApplication.h"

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

}  // namespace

int main(int argc, char** argv) {
  using halvern::platform::TApplication;
  std::optional<std::string> settings_option;
  std::optional<std::string> log_requests_option;
  const halvern::platform::ValueOption options[] = {
      {"--settings", "PATH",
       "the settings file; default: " + halvern::app::DefaultSettingsHelp(kSettingsHome),
       &settings_option},
      {"--log-requests", "", "log one line per relayed request (as [log] requests=1)",
       &log_requests_option}};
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
      options);
}
