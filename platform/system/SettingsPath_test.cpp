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

}  // namespace
}  // namespace halvern::platform
