#include "platform/system/System.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace halvern::platform {
namespace {

TEST(ExecutablePathTest, IsTheAbsolutePathOfThisTestBinary) {
  const std::string path = ExecutablePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_TRUE(std::filesystem::equivalent(path, "/proc/self/exe"));
}

// Runs OutputDebugString with standard error sent into a pipe and returns what
// came out.
std::string CaptureDebugOutput(std::string_view text) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(fds[1], STDERR_FILENO);
  OutputDebugString(text);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(fds[1]);
  std::string out;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, n);
  ::close(fds[0]);
  return out;
}

TEST(OutputDebugStringTest, WritesTheTextAsOneLine) {
  EXPECT_EQ(CaptureDebugOutput("WebSocket abort:Connection closed gracefully."),
            "WebSocket abort:Connection closed gracefully.\n");
}

TEST(OutputDebugStringTest, LineBreaksInsideTheTextBecomeBlanks) {
  EXPECT_EQ(CaptureDebugOutput("WebSocket abort:one\r\ntwo\nthree"),
            "WebSocket abort:one  two three\n");
}

}  // namespace
}  // namespace halvern::platform
