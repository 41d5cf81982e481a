// What the program maps of the desktop: the headless bridge none of it (no
// Qt, X11 or GL library in its memory, read from its own memory map), the
// window all of it through the window module; and a program whose window
// module is not installed runs headless, naming the package that brings it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/testing/SettingsFolder.h"
#include "testing/PeerProcess.h"

namespace halvern::app {
namespace {

using namespace std::chrono_literals;
using halvern::testing::PeerProcess;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

constexpr auto kLineWait = 20s;
constexpr char kInstalledModule[] = "/usr/lib/halvern/desktop/halvern-window.so";

// Libraries of the desktop, as their file names begin.
const char* const kDesktopLibraries[] = {"halvern-window", "libQt6", "libX11", "libxcb",
                                         "libGL",          "libEGL", "libfontconfig", "libicu"};

// The shared objects mapped by the running process whose program is `program`
// (found by its executable's path, which each test copies to a folder of its
// own); nothing when no such process runs.
std::optional<std::string> MappedFilesOf(const std::string& program) {
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    std::error_code error;
    if (fs::read_symlink(entry.path() / "exe", error) != program) continue;
    std::ifstream maps(entry.path() / "maps");
    std::string files = "\n", line;
    while (std::getline(maps, line)) {
      if (const size_t slash = line.find('/'); slash != std::string::npos) {
        files += fs::path(line.substr(slash)).filename().string() + "\n";
      }
    }
    return files;
  }
  return std::nullopt;
}

class DesktopPartTest : public ::testing::Test {
 protected:
  DesktopPartTest() {
    fs::copy_file(HALVERN_PROGRAM, Portable());
    fs::copy_file(HALVERN_PACKAGED_PROGRAM, Packaged());
    folder_.Write("site.ini", "[devices]\ncam1=http://127.0.0.1:1\n[server]\naddress=\nactive=0\n");
  }

  std::string Portable() const { return folder_.File("HalvernClient"); }
  std::string Packaged() const { return folder_.File("HalvernClientPackaged"); }

  // Starts `program` with the environment changed by `environment` (env(1)'s
  // words), its standard error with its output.
  std::unique_ptr<PeerProcess> Start(const std::string& program,
                                     const std::vector<std::string>& environment,
                                     const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh", "/usr/bin/env"};
    argv.insert(argv.end(), environment.begin(), environment.end());
    argv.push_back(program);
    argv.push_back("--settings");
    argv.push_back(folder_.File("site.ini"));
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return std::make_unique<PeerProcess>(argv, 0ms, PeerProcess::Announces::kNothing);
  }

  // The lines up to the headless state's last one ("Halvern: off").
  static std::vector<std::string> LinesUntilShown(PeerProcess& process) {
    std::vector<std::string> lines;
    while (auto line = process.ReadLine(kLineWait)) {
      lines.push_back(*line);
      if (*line == "Halvern: off") break;
    }
    return lines;
  }

  static void End(PeerProcess& process) {
    process.Signal(SIGTERM);
    EXPECT_EQ(process.Wait(kLineWait), 0);
  }

  testing::SettingsFolder folder_;
};

struct HeadlessCase {
  const char* name;
  bool packaged;
  std::vector<std::string> environment;
  std::vector<std::string> arguments;
  const char* says;  // a line on standard error, or nullptr
};

void PrintTo(const HeadlessCase& c, std::ostream* out) { *out << c.name; }

class HeadlessTest : public DesktopPartTest, public ::testing::WithParamInterface<HeadlessCase> {};

TEST_P(HeadlessTest, TheBridgeMapsNoDesktopLibrary) {
  const HeadlessCase& c = GetParam();
  if (c.packaged && fs::exists(kInstalledModule)) {
    GTEST_SKIP() << "the window module is installed on this machine: " << kInstalledModule;
  }
  const std::string program = c.packaged ? Packaged() : Portable();
  auto process = Start(program, c.environment, c.arguments);
  const std::vector<std::string> lines = LinesUntilShown(*process);
  ASSERT_FALSE(lines.empty() || lines.back() != "Halvern: off") << ::testing::PrintToString(lines);
  const std::optional<std::string> mapped = MappedFilesOf(program);
  End(*process);
  ASSERT_TRUE(mapped) << "no running process of " << program;
  for (const char* library : kDesktopLibraries) {
    EXPECT_THAT(*mapped, Not(HasSubstr("\n" + std::string(library)))) << *mapped;
  }
  if (c.says != nullptr) {
    EXPECT_THAT(lines, ::testing::Contains(std::string(c.says)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Starts, HeadlessTest,
    ::testing::Values(
        HeadlessCase{"AskedWithADisplay", false, {"QT_QPA_PLATFORM=offscreen"}, {"--headless"},
                     nullptr},
        HeadlessCase{"WithoutADisplay",
                     false,
                     {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM"},
                     {},
                     "HalvernClient: no display available, running headless"},
        HeadlessCase{"WithoutTheDesktopPackage", true, {"QT_QPA_PLATFORM=offscreen"}, {},
                     "HalvernClientPackaged: the window is not installed (it comes with the "
                     "package halvern-desktop), running headless"}),
    [](const auto& info) { return std::string(info.param.name); });

#ifdef HALVERN_HAVE_QT
// The window comes with its module, which brings Qt: the map that the cases
// above read shows it when it is there.
TEST_F(DesktopPartTest, TheWindowLoadsItsModuleAndQt) {
  auto process = Start(Portable(), {"QT_QPA_PLATFORM=offscreen"}, {});
  std::optional<std::string> mapped;
  for (int i = 0; i < 200; ++i) {
    mapped = MappedFilesOf(Portable());
    if (mapped && mapped->find("\nlibQt6Widgets") != std::string::npos) break;
    std::this_thread::sleep_for(100ms);
  }
  End(*process);
  ASSERT_TRUE(mapped);
  EXPECT_THAT(*mapped, HasSubstr("\nhalvern-window.so\n"));
  EXPECT_THAT(*mapped, HasSubstr("\nlibQt6Widgets"));
}
#endif

}  // namespace
}  // namespace halvern::app
