#include "platform/system/System.h"

#include <gtest/gtest.h>
#include <windows.h>
#undef OutputDebugString

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/system/UserConfig.h"
#include "platform/system/win/WideText.h"

namespace halvern::platform {
namespace {

namespace fs = std::filesystem;

TEST(ExecutablePathTest, IsTheAbsolutePathOfThisTestBinary) {
  const std::string path = ExecutablePath();
  const fs::path native(win::Utf8ToWide(path));
  EXPECT_TRUE(native.is_absolute()) << path;
  EXPECT_EQ(native.filename(), L"platform_system_test.exe") << path;
  EXPECT_TRUE(fs::is_regular_file(native)) << path;
}

constexpr wchar_t kChildVariable[] = L"HALVERN_DEBUG_OUTPUT_CHILD";

// The lines that the child below writes to the debugger output.
TEST(OutputDebugStringChild, WritesTwoLines) {
  if (::GetEnvironmentVariableW(kChildVariable, nullptr, 0) == 0) {
    GTEST_SKIP() << "runs as the child of OutputDebugStringTest only";
  }
  OutputDebugString("WebSocket abort:Connection closed gracefully.");
  OutputDebugString("WebSocket abort:one\r\ntwo\nthree");
}

// Runs this binary's child test under a debugger of our own and returns the
// debugger output strings it receives, as a debugger (or DebugView) sees them.
std::vector<std::string> DebugOutputOfChild() {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) +
                         L"\" --gtest_filter=OutputDebugStringChild.WritesTwoLines";
  ::SetEnvironmentVariableW(kChildVariable, L"1");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  const BOOL started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                                        DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr, &startup, &child);
  ::SetEnvironmentVariableW(kChildVariable, nullptr);
  if (!started) return {"<child not started>"};
  std::vector<std::string> strings;
  for (bool running = true; running;) {
    DEBUG_EVENT event{};
    if (!::WaitForDebugEvent(&event, 30000)) {
      ::TerminateProcess(child.hProcess, 1);
      strings.push_back("<no debug event>");
      break;
    }
    DWORD status = DBG_CONTINUE;
    if (event.dwDebugEventCode == OUTPUT_DEBUG_STRING_EVENT) {
      const OUTPUT_DEBUG_STRING_INFO& info = event.u.DebugString;
      std::string text(info.nDebugStringLength, '\0');
      SIZE_T read = 0;
      ::ReadProcessMemory(child.hProcess, info.lpDebugStringData, text.data(), text.size(), &read);
      text.resize(read);
      if (!text.empty() && text.back() == '\0') text.pop_back();
      strings.push_back(text);
    } else if (event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT &&
               event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
      status = DBG_EXCEPTION_NOT_HANDLED;
    } else if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
      ::CloseHandle(event.u.CreateProcessInfo.hFile);
    } else if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT) {
      ::CloseHandle(event.u.LoadDll.hFile);
    } else if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
      running = false;
    }
    ::ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
  }
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  return strings;
}

TEST(OutputDebugStringTest, ADebuggerSeesOneStringPerCallWithLineBreaksAsBlanks) {
  EXPECT_EQ(DebugOutputOfChild(),
            (std::vector<std::string>{"WebSocket abort:Connection closed gracefully.\n",
                                      "WebSocket abort:one  two three\n"}));
}

TEST(UserConfigHomeTest, IsTheUsersRoamingApplicationDataFolder) {
  const std::string home = UserConfigHome();
  const fs::path native(win::Utf8ToWide(home));
  EXPECT_TRUE(native.is_absolute()) << home;
  EXPECT_TRUE(fs::is_directory(native)) << home;
  wchar_t appdata[32768];
  const DWORD length = ::GetEnvironmentVariableW(L"APPDATA", appdata, 32768);
  if (length > 0 && length < 32768) {
    EXPECT_EQ(home, win::WideToUtf8(appdata));
  }
}

// A fresh folder for one test, removed with its contents afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    path_ = fs::temp_directory_path() / ("halvern-userconfig-" + std::to_string(::GetCurrentProcessId()) +
                                         "-" + std::to_string(::GetTickCount64()));
    fs::create_directory(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  // In UTF-8, as the program holds paths.
  std::string Path() const { return win::WideToUtf8(path_.wstring()); }
  fs::path Native(const std::string& rest = "") const {
    return fs::path(win::Utf8ToWide(Path() + rest));
  }

 private:
  fs::path path_;
};

TEST(CreateUserFoldersTest, MakesEachMissingFolderWhateverTheSeparators) {
  ScratchFolder scratch;
  const std::string folder = scratch.Path() + "\\home/AppData\\c\xC3\xA2meras\\Halvern";
  ASSERT_TRUE(CreateUserFolders(folder));
  EXPECT_TRUE(fs::is_directory(scratch.Native("\\home\\AppData\\c\xC3\xA2meras\\Halvern")));
  EXPECT_TRUE(CreateUserFolders(folder + "\\")) << "a second call finds everything there";
}

TEST(CreateUserFoldersTest, AFileInTheWayIsAFailure) {
  ScratchFolder scratch;
  std::ofstream(scratch.Native("\\AppData")) << "not a folder";
  errno = 0;
  EXPECT_FALSE(CreateUserFolders(scratch.Path() + "\\AppData\\Halvern"));
  EXPECT_NE(errno, 0);
  errno = 0;
  EXPECT_FALSE(CreateUserFolders(scratch.Path() + "\\AppData"));
  EXPECT_EQ(errno, ENOTDIR);
}

}  // namespace
}  // namespace halvern::platform
