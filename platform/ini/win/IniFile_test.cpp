#include "platform/ini/IniFile.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/system/win/WideText.h"

namespace halvern::platform {
namespace {

namespace fs = std::filesystem;
using win::Utf8ToWide;

// A fresh folder per test, its name beyond ASCII ("câmeras 中"), so that
// every path goes through the UTF-16 seam; removed afterwards.
class WindowsIniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = win::WideToUtf8(fs::temp_directory_path().wstring()) + "halvern-ini c\xC3\xA2meras \xE4\xB8\xAD " +
              std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(::GetTickCount64());
    ASSERT_TRUE(fs::create_directory(Native(folder_)));
  }
  void TearDown() override {
    for (const auto& entry : fs::recursive_directory_iterator(Native(folder_))) {
      ::SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    std::error_code ignored;
    fs::remove_all(Native(folder_), ignored);
  }

  static fs::path Native(const std::string& path) { return fs::path(Utf8ToWide(path)); }
  std::string Path(const std::string& name) const { return folder_ + "\\" + name; }

  std::string WriteFile(const std::string& name, const std::string& content) const {
    std::ofstream(Native(Path(name)), std::ios::binary) << content;
    return Path(name);
  }

  static std::string ReadFile(const std::string& path) {
    std::ostringstream content;
    content << std::ifstream(Native(path), std::ios::binary).rdbuf();
    return content.str();
  }

  std::vector<std::wstring> FolderEntries() const {
    std::vector<std::wstring> names;
    for (const auto& entry : fs::directory_iterator(Native(folder_))) {
      names.push_back(entry.path().filename().wstring());
    }
    return names;
  }

  // Whether WriteString raises EIniFileError with the file's message.
  static bool WriteIsRefused(const std::string& path) {
    try {
      IniFile(path).WriteString("server", "address", "new");
    } catch (const EIniFileError& error) {
      return error.Message() == "Unable to write to " + path && !error.Reason().empty();
    }
    return false;
  }

  std::string folder_;
};

TEST_F(WindowsIniFileTest, WriteCreatesTheFileAndTheSectionUnderAPathBeyondAscii) {
  IniFile ini(Path("HalvernClient.ini"));
  ini.WriteString("server", "address", "");
  ini.WriteString("server", "active", "0");
  EXPECT_EQ(ReadFile(Path("HalvernClient.ini")), "[server]\naddress=\nactive=0\n");
  EXPECT_EQ(IniFile(Path("HalvernClient.ini")).ReadInteger("server", "active", 5), 0);
}

TEST_F(WindowsIniFileTest, WriteReplacesTheValueKeepsEveryOtherLineAndLeavesNoTemporaryFile) {
  IniFile ini(WriteFile("settings.ini",
                        "; Halvern\r\n[devices]\r\ncam1=http://10.0.0.7\r\n[server]\r\n"
                        "address=old\r\nactive=1\r\n"));
  ini.WriteString("server", "address", "new.example");
  EXPECT_EQ(ReadFile(ini.FileName()),
            "; Halvern\r\n[devices]\r\ncam1=http://10.0.0.7\r\n[server]\r\n"
            "address=new.example\r\nactive=1\r\n");
  EXPECT_EQ(FolderEntries(), std::vector<std::wstring>{L"settings.ini"});
}

TEST_F(WindowsIniFileTest, AUtf16FileKeepsItsMark) {
  const std::string before("\xFF\xFE[\0s\0]\0\r\0\n\0k\0=\0""1\0\r\0\n\0", 20);
  IniFile ini(WriteFile("settings.ini", before));
  ini.WriteString("s", "k", "2");
  EXPECT_EQ(ReadFile(ini.FileName()), std::string("\xFF\xFE[\0s\0]\0\r\0\n\0k\0=\0""2\0\r\0\n\0", 20));
}

TEST_F(WindowsIniFileTest, WriteKeepsTheHiddenAttribute) {
  IniFile ini(WriteFile("settings.ini", "[server]\nactive=0\n"));
  ASSERT_TRUE(::SetFileAttributesW(Utf8ToWide(ini.FileName()).c_str(), FILE_ATTRIBUTE_HIDDEN));
  ini.WriteString("server", "active", "1");
  EXPECT_EQ(ReadFile(ini.FileName()), "[server]\nactive=1\n");
  const DWORD attributes = ::GetFileAttributesW(Utf8ToWide(ini.FileName()).c_str());
  EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
}

TEST_F(WindowsIniFileTest, AReadOnlyFileIsRefusedAndLeftByteForByte) {
  const std::string before = "[server]\r\naddress=x\r\n";
  const std::string path = WriteFile("settings.ini", before);
  ASSERT_TRUE(::SetFileAttributesW(Utf8ToWide(path).c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(WriteIsRefused(path));
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(FolderEntries(), std::vector<std::wstring>{L"settings.ini"});
}

TEST_F(WindowsIniFileTest, WriteOverAFolderOrIntoAMissingOneIsRefused) {
  ASSERT_TRUE(fs::create_directory(Native(Path("settings.ini"))));
  EXPECT_TRUE(WriteIsRefused(Path("settings.ini")));
  EXPECT_TRUE(fs::is_directory(Native(Path("settings.ini"))));
  EXPECT_TRUE(WriteIsRefused(Path("missing\\settings.ini")));
  EXPECT_TRUE(WriteIsRefused(WriteFile("file.txt", "x") + "\\settings.ini"));
  EXPECT_EQ(ReadFile(Path("file.txt")), "x");
}

// Another program holds the file open without letting it be replaced: the
// move fails after the new text was written, and the old file stays whole.
TEST_F(WindowsIniFileTest, AFailedReplacementLeavesTheOldFileByteForByte) {
  const std::string before = "[server]\r\naddress=x\r\nactive=1\r\n; " + std::string(200, 'c');
  const std::string path = WriteFile("settings.ini", before);
  const HANDLE holder = ::CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const bool refused = WriteIsRefused(path);
  ::CloseHandle(holder);
  EXPECT_TRUE(refused);
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(FolderEntries(), std::vector<std::wstring>{L"settings.ini"});
}

TEST_F(WindowsIniFileTest, WriteThroughASymbolicLinkReplacesItsTargetAndKeepsTheLink) {
  ASSERT_TRUE(fs::create_directory(Native(Path("etc"))));
  const std::string target = WriteFile("etc\\halvern.ini", "[server]\r\nactive=0\r\n");
  const std::string link = Path("settings.ini");
  // Windows makes links for administrators and in developer mode only; Wine
  // answers success and makes none.
  if (!::CreateSymbolicLinkW(Utf8ToWide(link).c_str(), Utf8ToWide(target).c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
      !fs::is_symlink(Native(link))) {
    GTEST_SKIP() << "this system makes no symbolic links here: " << ::GetLastError();
  }
  IniFile ini(link);
  ini.WriteString("server", "active", "1");
  EXPECT_EQ(ReadFile(target), "[server]\r\nactive=1\r\n");
  EXPECT_TRUE(fs::is_symlink(Native(link)));
}

}  // namespace
}  // namespace halvern::platform
