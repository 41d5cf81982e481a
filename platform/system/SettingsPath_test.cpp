#include <gtest/gtest.h>

#include "platform/system/System.h"

namespace halvern::platform {
namespace {

struct SettingsPathCase {
  const char* executable;
  const char* settings;
};

class SettingsPathForTest : public ::testing::TestWithParam<SettingsPathCase> {};

TEST_P(SettingsPathForTest, ReplacesOrAppendsTheExtension) {
  EXPECT_EQ(SettingsPathFor(GetParam().executable), GetParam().settings);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SettingsPathForTest,
    ::testing::Values(
        SettingsPathCase{"/opt/halvern/HalvernClient", "/opt/halvern/HalvernClient.ini"},
        SettingsPathCase{"/opt/halvern/HalvernClient.exe", "/opt/halvern/HalvernClient.ini"},
        SettingsPathCase{"/opt/app.d/halvern", "/opt/app.d/halvern.ini"},
        SettingsPathCase{"/opt/app.d/halvern.bin", "/opt/app.d/halvern.ini"},
        SettingsPathCase{"/opt/a.b.c", "/opt/a.b.ini"},
        SettingsPathCase{"/opt/halvern.", "/opt/halvern.ini"},
        SettingsPathCase{"halvern.exe", "halvern.ini"},
        SettingsPathCase{"halvern", "halvern.ini"}));

#ifdef _WIN32
// Windows paths separate folders with "\" (or "/", or both mixed): a dot in a
// folder's name does not count, whatever the separator.
INSTANTIATE_TEST_SUITE_P(
    WindowsPaths, SettingsPathForTest,
    ::testing::Values(
        SettingsPathCase{"C:\\Program Files\\Halvern\\HalvernClient.exe",
                         "C:\\Program Files\\Halvern\\HalvernClient.ini"},
        SettingsPathCase{"C:\\app.d\\halvern", "C:\\app.d\\halvern.ini"},
        SettingsPathCase{"C:/app.d\\halvern", "C:/app.d\\halvern.ini"},
        SettingsPathCase{"C:\\app.d/halvern", "C:\\app.d/halvern.ini"},
        SettingsPathCase{"\\\\server\\share.v2\\halvern", "\\\\server\\share.v2\\halvern.ini"},
        SettingsPathCase{"C:\\Halvern\\c\xC3\xA2m.exe", "C:\\Halvern\\c\xC3\xA2m.ini"}));
#endif

}  // namespace
}  // namespace halvern::platform
