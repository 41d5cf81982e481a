// The Windows service's own pieces: what each control does, the command line
// the service control manager starts, the settings folder's rights, and the
// lines that go to the event log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/toolkit/service/win/EventLogStream.h"
#include "platform/toolkit/service/win/ServiceControl.h"
#include "platform/toolkit/service/win/ServiceDefinition.h"
#include "platform/toolkit/win32/WindowsApi.h"
// After <windows.h>, which they need.
#include <sddl.h>
#include <shellapi.h>

namespace halvern::platform::service {
namespace {

TEST(ServiceControlTest, StopShutdownAndPreShutdownEndTheProgramOthersAreNotHandled) {
  struct Case {
    DWORD control;
    ControlAnswer answer;
  };
  // OnControl acts on these answers: kEndProgram reports "stop pending" and requests the end,
  // kReportStatus returns NO_ERROR and does no more, and kNotHandled becomes
  // ERROR_CALL_NOT_IMPLEMENTED. Interrogate therefore needs a row of its own kind: it changes
  // nothing, yet must not be refused.
  const Case cases[] = {
      {SERVICE_CONTROL_STOP, ControlAnswer::kEndProgram},
      {SERVICE_CONTROL_SHUTDOWN, ControlAnswer::kEndProgram},
      {SERVICE_CONTROL_PRESHUTDOWN, ControlAnswer::kEndProgram},
      {SERVICE_CONTROL_INTERROGATE, ControlAnswer::kReportStatus},
      {SERVICE_CONTROL_PAUSE, ControlAnswer::kNotHandled},
      {SERVICE_CONTROL_CONTINUE, ControlAnswer::kNotHandled},
      {SERVICE_CONTROL_PARAMCHANGE, ControlAnswer::kNotHandled},
      {SERVICE_CONTROL_SESSIONCHANGE, ControlAnswer::kNotHandled},
      {SERVICE_CONTROL_POWEREVENT, ControlAnswer::kNotHandled},
      {200, ControlAnswer::kNotHandled},  // a control of the service's own range
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnswerTo(c.control), c.answer) << "control " << c.control;
  }
}

TEST(ServiceControlTest, OnlyARunningServiceAcceptsControls) {
  // StatusReporter puts this mask into each status it reports, and the manager sends stop,
  // shutdown and pre-shutdown only to a service that accepts them. The three bits must therefore
  // stay in step with the three controls that AnswerTo maps to kEndProgram.
  EXPECT_EQ(AcceptedControls(SERVICE_RUNNING),
            static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN |
                               SERVICE_ACCEPT_PRESHUTDOWN));
  for (const DWORD state : {SERVICE_START_PENDING, SERVICE_STOP_PENDING, SERVICE_STOPPED}) {
    EXPECT_EQ(AcceptedControls(state), 0u) << "state " << state;
  }
}

// What the C runtime's own split of a command line gives back.
std::vector<std::wstring> Split(const std::wstring& command_line) {
  int count = 0;
  wchar_t** words = CommandLineToArgvW(command_line.c_str(), &count);
  // The words are copied before LocalFree, which releases the pointers and the text together, as
  // CommandLineToArgvW returns them in one block.
  std::vector<std::wstring> split(words, words + count);
  LocalFree(words);
  return split;
}

TEST(ServiceDefinitionTest, ServiceCommandLineSplitsBackIntoItsArguments) {
  const std::wstring program = L"C:\\Program Files\\Halvern\\HalvernClient.exe";
  // A path that needs no quotes, one with a space, one with quotes inside, and one with a space
  // that ends in two backslashes. In the last, the two must be written as four before the closing
  // quote; left as two, they would be read back as one.
  const std::wstring settings[] = {
      L"C:\\ProgramData\\Halvern\\HalvernClient.ini",
      L"D:\\sites\\north side\\bridge.ini",
      L"\\\\server\\share\\a \"quoted\" name.ini",
      L"C:\\odd\\ends in backslashes\\\\",
  };
  for (const std::wstring& file : settings) {
    const std::wstring line = ServiceCommandLine(program, file);
    const std::vector<std::wstring> expected = {program, L"--service", L"run", L"--settings", file};
    EXPECT_EQ(Split(line), expected) << std::string(line.begin(), line.end());
  }
}

TEST(ServiceDefinitionTest, TheProgramIsQuotedEvenWithoutSpaces) {
  // The settings path has nothing that needs quoting and stays bare, so the expected text also
  // shows that the unconditional quotes go to the program alone.
  EXPECT_EQ(ServiceCommandLine(L"C:\\Halvern\\HalvernClient.exe", L"C:\\h.ini"),
            L"\"C:\\Halvern\\HalvernClient.exe\" --service run --settings C:\\h.ini");
}

TEST(ServiceDefinitionTest, QuoteArgumentQuotesOnlyWhatNeedsIt) {
  struct Case {
    std::wstring argument;
    std::wstring quoted;
  };
  // Backslashes count only in front of a quote, so C:\a\b stays as it is. The empty argument needs
  // its quotes, or it would vanish from the command line. In the last row the backslash before the
  // inner quote is doubled and one more escapes the quote, which makes three.
  const Case cases[] = {
      {L"plain", L"plain"},
      {L"C:\\a\\b", L"C:\\a\\b"},
      {L"", L"\"\""},
      {L"a b", L"\"a b\""},
      {L"tab\there", L"\"tab\there\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"a b\\", L"\"a b\\\\\""},
      {L"a\\\"b", L"\"a\\\\\\\"b\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuoteArgument(c.argument), c.quoted);
    // A word stands in front because the first word of a command line is split by simpler rules,
    // where a backslash escapes nothing.
    EXPECT_EQ(Split(L"program " + QuoteArgument(c.argument)).back(), c.argument);
  }
}

// The access list that the settings folder's descriptor carries.
struct Access {
  WELL_KNOWN_SID_TYPE who;
  ACCESS_MASK rights;
};

TEST(ServiceDefinitionTest, SettingsFolderIsForAdministratorsAndLocalServiceOnly) {
  void* descriptor = nullptr;
  // The descriptor is allocated by this call, and `dacl` and its entries point into it, so
  // LocalFree comes after the last look at them.
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      std::wstring(kSettingsFolderSddl).c_str(), SDDL_REVISION_1, &descriptor, nullptr));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  // The entry checks below see only the descriptor's own list; this flag is what keeps the parent
  // folder's inheritable entries from being added to it.
  EXPECT_TRUE(control & SE_DACL_PROTECTED) << "inherits the rights of %ProgramData%";

  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  ACL* dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  // A null list would mean full access for everyone, and neither a null nor an absent one could be
  // walked below.
  ASSERT_TRUE(present && dacl != nullptr);
  const Access expected[] = {
      {WinBuiltinAdministratorsSid, FILE_ALL_ACCESS},
      // Modify: read, write, execute and delete, not change the rights or the owner.
      {WinLocalServiceSid, FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE},
  };
  // This has to stop the test on a mismatch, as the loop uses the list's index for `expected` too;
  // the order of the entries is thereby fixed as well.
  ASSERT_EQ(dacl->AceCount, std::size(expected));
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &entry));
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    // One flag passes the entry on to files, the other to subfolders; both must be set, and other
    // flags are masked out of the comparison.
    EXPECT_EQ(allowed->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
              OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)
        << "entry " << i << " is not inherited by the settings file";
    // SidStart is just the first DWORD of the SID, which runs on behind it in the entry, so its
    // address serves as the SID's.
    EXPECT_TRUE(IsWellKnownSid(const_cast<DWORD*>(&allowed->SidStart), expected[i].who))
        << "entry " << i;
    EXPECT_EQ(allowed->Mask, expected[i].rights) << "entry " << i;
    EXPECT_EQ(allowed->Mask & (WRITE_DAC | WRITE_OWNER),
              expected[i].who == WinLocalServiceSid ? 0u : static_cast<DWORD>(WRITE_DAC | WRITE_OWNER));
  }
  LocalFree(descriptor);
}

TEST(LineSinkBufferTest, HandsOverEachLineWholeWithoutItsEnd) {
  // Declared outside the block because the buffer's callback writes to it until the buffer is
  // destroyed. The block ends before the comparison so that the last text, which has no newline,
  // has been handed over by then.
  std::vector<std::string> lines;
  {
    LineSinkBuffer buffer([&](const std::string& line) { lines.push_back(line); });
    std::ostream out(&buffer);
    // Three writes join into one line, the "\r" goes with the line's end, and the empty line
    // yields no entry, so four strings are expected.
    out << "Halvern: on\n" << "part" << 'l' << "y written\r\n" << "\n" << 42 << std::endl;
    out << "last, without an end";
  }
  const std::vector<std::string> expected = {"Halvern: on", "partly written", "42",
                                             "last, without an end"};
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace halvern::platform::service
