#include "platform/system/UserConfig.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace halvern::platform {
namespace {

namespace fs = std::filesystem;

// Sets (or, with nullopt, removes) an environment variable for one test and
// puts the old value back afterwards.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  ~ScopedVariable() { Set(old_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  void Set(const std::optional<std::string>& value) {
    if (value) {
      setenv(name_, value->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

  const char* name_;
  std::optional<std::string> old_;
};

std::string PasswordHome() {
  const passwd* entry = getpwuid(getuid());
  return entry != nullptr ? entry->pw_dir : "";
}

struct ConfigHomeCase {
  const char* name;
  std::optional<std::string> xdg_config_home;
  std::optional<std::string> home;
  std::string expected;  // "<pw>" stands for the password database's home
};

void PrintTo(const ConfigHomeCase& c, std::ostream* out) { *out << c.name; }

class UserConfigHomeTest : public ::testing::TestWithParam<ConfigHomeCase> {};

TEST_P(UserConfigHomeTest, FollowsTheBaseDirectoryRules) {
  const ConfigHomeCase& c = GetParam();
  ScopedVariable xdg("XDG_CONFIG_HOME", c.xdg_config_home);
  ScopedVariable home("HOME", c.home);
  std::string expected = c.expected;
  if (expected.starts_with("<pw>")) expected = PasswordHome() + expected.substr(4);
  EXPECT_EQ(UserConfigHome(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Environments, UserConfigHomeTest,
    ::testing::Values(
        ConfigHomeCase{"XdgWins", "/srv/cfg", "/home/ana", "/srv/cfg"},
        ConfigHomeCase{"XdgEmpty", "", "/home/ana", "/home/ana/.config"},
        ConfigHomeCase{"XdgRelativeIsIgnored", "cfg", "/home/ana", "/home/ana/.config"},
        ConfigHomeCase{"XdgUnset", std::nullopt, "/home/ana", "/home/ana/.config"},
        ConfigHomeCase{"HomeWithSlash", std::nullopt, "/home/ana/", "/home/ana/.config"},
        ConfigHomeCase{"HomeUnset", std::nullopt, std::nullopt, "<pw>/.config"},
        ConfigHomeCase{"HomeRelative", std::nullopt, "ana", "<pw>/.config"}),
    [](const auto& info) { return info.param.name; });

// A fresh folder for one test, removed with its contents afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "halvern-userconfig-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~ScratchFolder() { fs::remove_all(path_); }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

fs::perms Permissions(const std::string& path) {
  return fs::status(path).permissions() & fs::perms::all;
}

TEST(CreateUserFoldersTest, MakesEachMissingFolderPrivateToTheUser) {
  ScratchFolder scratch;
  const std::string folder = scratch.Path() + "/home/.config/halvern";
  ASSERT_TRUE(CreateUserFolders(folder));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(Permissions(scratch.Path() + "/home"), fs::perms::owner_all);
  EXPECT_EQ(Permissions(scratch.Path() + "/home/.config"), fs::perms::owner_all);
  EXPECT_EQ(Permissions(folder), fs::perms::owner_all);
}

TEST(CreateUserFoldersTest, LeavesFoldersThatExistAsTheyAre) {
  ScratchFolder scratch;
  const std::string config = scratch.Path() + "/.config";
  ASSERT_EQ(mkdir(config.c_str(), 0755), 0);
  ASSERT_EQ(chmod(config.c_str(), 0755), 0);
  ASSERT_TRUE(CreateUserFolders(config + "//halvern/"));
  EXPECT_TRUE(fs::is_directory(config + "/halvern"));
  EXPECT_EQ(Permissions(config), fs::perms(0755));
  EXPECT_TRUE(CreateUserFolders(config + "/halvern")) << "a second call finds everything there";
}

TEST(CreateUserFoldersTest, AFileInTheWayIsAFailure) {
  ScratchFolder scratch;
  std::ofstream(scratch.Path() + "/.config") << "not a folder";
  errno = 0;
  EXPECT_FALSE(CreateUserFolders(scratch.Path() + "/.config/halvern"));
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_FALSE(CreateUserFolders(scratch.Path() + "/.config"));
  EXPECT_EQ(errno, ENOTDIR);
}

}  // namespace
}  // namespace halvern::platform
