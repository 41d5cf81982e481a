#include <gtest/gtest.h>

#include "platform/system/System.h"

namespace halvern::platform {
namespace {

struct WindowsSettingsPathCase {
  const char* executable;
  const char* settings;
};

class WindowsSettingsPathForTest : public ::testing::TestWithParam<WindowsSettingsPathCase> {};

// Windows paths separate folders with "\" (or "/", or both mixed).
TEST_P(WindowsSettingsPathForTest, ADotInAFolderNameDoesNotCountWhateverTheSeparator) {
  EXPECT_EQ(SettingsPathFor(GetParam().executable), GetParam().settings);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, WindowsSettingsPathForTest,
    ::testing::Values(
        WindowsSettingsPathCase{"C:\\Program Files\\Halvern\\HalvernClient.exe",
                                "C:\\Program Files\\Halvern\\HalvernClient.ini"},
        WindowsSettingsPathCase{"C:\\app.d\\halvern", "C:\\app.d\\halvern.ini"},
        WindowsSettingsPathCase{"C:/app.d\\halvern", "C:/app.d\\halvern.ini"},
        WindowsSettingsPathCase{"C:\\app.d/halvern", "C:\\app.d/halvern.ini"},
        WindowsSettingsPathCase{"\\\\server\\share.v2\\halvern", "\\\\server\\share.v2\\halvern.ini"},
        WindowsSettingsPathCase{"C:\\Halvern\\c\xC3\xA2m.exe", "C:\\Halvern\\c\xC3\xA2m.ini"}));

}  // namespace
}  // namespace halvern::platform
