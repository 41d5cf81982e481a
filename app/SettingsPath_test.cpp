// Which settings file the program uses, run as a user runs it: the portable
// build beside itself, the packaged build in the user's configuration folder,
// and --settings before either; each in real folders of its own, with HOME and
// XDG_CONFIG_HOME pointed at them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>

#include "app/testing/SettingsFolder.h"
#include "testing/PeerProcess.h"

namespace halvern::app {
namespace {

using namespace std::chrono_literals;
using halvern::testing::PeerProcess;
namespace fs = std::filesystem;

constexpr auto kLineWait = 20s;
constexpr const char* kShownLast = "Halvern: off";
constexpr const char* kNewSettings = "[server]\naddress=\nactive=0\n";

// The program's lines, standard error and output together, and its exit code.
struct ProgramRun {
  std::vector<std::string> lines;
  std::optional<int> exit_code;

  bool Says(const std::string& line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

class SettingsPathTest : public ::testing::Test {
 protected:
  SettingsPathTest() {
    fs::create_directories(Home());
    fs::create_directories(folder_.File("bin"));
    fs::copy_file(HALVERN_PROGRAM, Portable());
    fs::copy_file(HALVERN_PACKAGED_PROGRAM, Packaged());
  }

  std::string Home() const { return folder_.File("home"); }
  std::string Portable() const { return folder_.File("bin/HalvernClient"); }
  std::string Packaged() const { return folder_.File("bin/HalvernClientPackaged"); }

  // Starts `program` headless with `arguments` and the environment changed by
  // `environment` (env(1)'s words: "-u NAME" removes, "NAME=value" sets), HOME
  // always pointing at the test's own, through the command `wrapper` when
  // given. `check_running` runs while the program shows its window; then
  // SIGTERM ends it.
  ProgramRun Start(const std::string& program, const std::vector<std::string>& environment,
                   const std::vector<std::string>& arguments,
                   const std::function<void()>& check_running = [] {},
                   const std::vector<std::string>& wrapper = {}) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh", "/usr/bin/env"};
    argv.insert(argv.end(), environment.begin(), environment.end());
    argv.push_back("HOME=" + Home());
    argv.insert(argv.end(), wrapper.begin(), wrapper.end());
    argv.push_back(program);
    argv.push_back("--headless");
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    PeerProcess process(argv, 0ms, PeerProcess::Announces::kNothing);
    ProgramRun run;
    while (auto line = process.ReadLine(kLineWait)) {
      run.lines.push_back(*line);
      if (*line == kShownLast) break;
    }
    check_running();
    process.Signal(SIGTERM);
    while (auto line = process.ReadLine(kLineWait)) run.lines.push_back(*line);
    run.exit_code = process.Wait(kLineWait);
    return run;
  }

  static std::string UsesLine(const std::string& program, const std::string& settings) {
    return fs::path(program).filename().string() + ": settings file " + settings;
  }

  testing::SettingsFolder folder_;
};

TEST_F(SettingsPathTest, ThePortableBuildKeepsItsSettingsBesideItself) {
  const ProgramRun run = Start(Portable(), {"XDG_CONFIG_HOME=" + folder_.File("xdg")}, {});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(run.Says(UsesLine(Portable(), Portable() + ".ini"))) << ::testing::PrintToString(run.lines);
  EXPECT_EQ(folder_.Read("bin/HalvernClient.ini"), kNewSettings);
  EXPECT_TRUE(fs::is_empty(Home()));
  EXPECT_FALSE(fs::exists(folder_.File("xdg")));
}

struct UserConfigCase {
  const char* name;
  std::vector<std::string> environment;  // beside HOME=<the test's home>
  const char* settings;                  // below the test's folder
};

void PrintTo(const UserConfigCase& c, std::ostream* out) { *out << c.name; }

class PackagedSettingsPathTest : public SettingsPathTest,
                                 public ::testing::WithParamInterface<UserConfigCase> {};

// The file and the folders up to it do not exist until the first save; then
// the new folders are private to the user.
TEST_P(PackagedSettingsPathTest, ThePackagedBuildKeepsThemInTheUsersConfigurationFolder) {
  std::vector<std::string> environment = GetParam().environment;
  for (std::string& word : environment) {
    if (const size_t at = word.find("<folder>"); at != std::string::npos) {
      word.replace(at, 8, folder_.Path());
    }
  }
  const std::string settings = folder_.File(GetParam().settings);
  const fs::path settings_folder = fs::path(settings).parent_path();
  const ProgramRun run = Start(Packaged(), environment, {}, [&] {
    EXPECT_FALSE(fs::exists(settings_folder.parent_path())) << "made before the first save";
  });
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(run.Says(UsesLine(Packaged(), settings))) << ::testing::PrintToString(run.lines);
  EXPECT_EQ(folder_.Read(GetParam().settings), kNewSettings);
  EXPECT_EQ(fs::status(settings_folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(settings_folder.parent_path()).permissions() & fs::perms::all,
            fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(Packaged() + ".ini"));
}

INSTANTIATE_TEST_SUITE_P(
    Environments, PackagedSettingsPathTest,
    ::testing::Values(
        UserConfigCase{"XdgConfigHome", {"XDG_CONFIG_HOME=<folder>/xdg/config"},
                       "xdg/config/halvern/HalvernClient.ini"},
        UserConfigCase{"HomeWithoutXdgConfigHome", {"-u", "XDG_CONFIG_HOME"},
                       "home/.config/halvern/HalvernClient.ini"},
        UserConfigCase{"RelativeXdgConfigHomeIsIgnored", {"XDG_CONFIG_HOME=config"},
                       "home/.config/halvern/HalvernClient.ini"}),
    [](const auto& info) { return info.param.name; });

// --settings names the file in either build; nothing is made anywhere else,
// and a relative path is taken from the working folder.
TEST_F(SettingsPathTest, SettingsOptionWinsInEitherBuild) {
  // "$0" comes back as "0" only when the program saves to the file named.
  const std::string site = "[devices]\ncam1=http://127.0.0.1:1\n[server]\naddress=\nactive=$0\n";
  fs::create_directories(folder_.File("etc"));
  for (const std::string& program : {Portable(), Packaged()}) {
    folder_.Write("etc/site.ini", site);
    const ProgramRun run = Start(program, {"XDG_CONFIG_HOME=" + folder_.File("xdg")},
                          {"--settings", folder_.File("bin/../etc/./site.ini")});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(run.Says(UsesLine(program, folder_.File("etc/site.ini"))))
        << ::testing::PrintToString(run.lines);
    EXPECT_TRUE(run.Says("Halvern:   cam1=http://127.0.0.1:1"));
    EXPECT_EQ(folder_.Read("etc/site.ini"),
              "[devices]\ncam1=http://127.0.0.1:1\n[server]\naddress=\nactive=0\n");
    EXPECT_FALSE(fs::exists(program + ".ini"));
    EXPECT_FALSE(fs::exists(folder_.File("xdg")));
    EXPECT_TRUE(fs::is_empty(Home()));
  }
}

// The settings folder of the packaged build cannot be made: the save fails
// with the usual report and the system's reason, and the program still ends
// normally.
TEST_F(SettingsPathTest, AConfigurationHomeThatIsAFileRefusesTheSave) {
  folder_.Write("xdg", "a file, not a folder");
  const std::string settings = folder_.File("xdg/halvern/HalvernClient.ini");
  const ProgramRun run = Start(Packaged(), {"XDG_CONFIG_HOME=" + folder_.File("xdg")}, {});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(run.Says("Unable to write to " + settings + ": " + std::strerror(ENOTDIR)))
      << ::testing::PrintToString(run.lines);
  EXPECT_EQ(folder_.Read("xdg"), "a file, not a folder");
}

// A settings folder that cannot be written (read-only for the user; for root,
// which ignores permission bits, a read-only bind mount in a mount namespace
// of its own): the save is refused and the file keeps every byte.
TEST_F(SettingsPathTest, AFolderThatCannotBeWrittenLosesNothing) {
  const std::string site = "[server]\naddress=10.0.0.5\nactive=$1\n";
  fs::create_directories(folder_.File("ro"));
  folder_.Write("ro/HalvernClient.ini", site);
  const std::string settings = folder_.File("ro/HalvernClient.ini");
  std::vector<std::string> wrapper;
  if (geteuid() == 0) {
    if (system("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "no mount namespace for root";
    // The mount is the program's alone.
    wrapper = {"unshare", "-m", "/bin/sh", "-c", "mount -o bind,ro \"$0\" \"$0\" && exec \"$@\"",
               folder_.File("ro")};
  } else {
    fs::permissions(folder_.File("ro"), fs::perms(0555));
  }
  const ProgramRun run = Start(Portable(), {}, {"--settings", settings}, [] {}, wrapper);
  fs::permissions(folder_.File("ro"), fs::perms(0755));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(run.Says("Halvern: Servidor: 10.0.0.5")) << ::testing::PrintToString(run.lines);
  // Root is stopped by the read-only mount, anyone else by the permission bits.
  const int reason = geteuid() == 0 ? EROFS : EACCES;
  EXPECT_TRUE(run.Says("Unable to write to " + settings + ": " + std::strerror(reason)))
      << ::testing::PrintToString(run.lines);
  EXPECT_EQ(folder_.Read("ro/HalvernClient.ini"), site);
}

}  // namespace
}  // namespace halvern::app
