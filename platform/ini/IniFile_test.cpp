/*
 * Checks IniFile against real files on disk: a test writes exact bytes with WriteFile, makes an
 * IniFile on the path, reads or writes through it, and compares either the returned text or the
 * raw bytes that ReadFile gives back. The fixture's folder_ is the state these steps share; SetUp
 * makes the folder before a test body and TearDown removes it, so tests do not see each other's
 * files. Table-driven tests cover syntax, integers and encodings, while single tests cover line
 * placement, links and refused writes. Cases that depend on permissions, mounts, links or file
 * attributes have separate POSIX and Windows forms, and the POSIX ones that restrict the process
 * run in a forked child.
 */
#include "platform/ini/IniFile.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace halvern::platform {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

// The program's paths are UTF-8 text on every system; the standard library's
// are the system's own.
fs::path Native(const std::string& path) {
  // The bytes are copied into char8_t because that is the form fs::path takes as UTF-8 on every
  // system; a plain char string would be read in the system's own narrow encoding, which on
  // Windows need not be UTF-8.
  return fs::path(std::u8string(path.begin(), path.end()));
}

std::string Utf8(const fs::path& path) {
  // In C++20 u8string returns char8_t text, which does not convert to std::string, so it is copied
  // byte by byte; the bytes stay UTF-8.
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A fresh folder per test, its name beyond ASCII ("câmeras 中"), so that
// every path goes through the system's encoding of names; removed afterwards.
class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string base =
        Utf8(fs::temp_directory_path() / Native("halvern-ini c\xC3\xA2meras \xE4\xB8\xAD "));
    std::random_device random;
    // create_directory returns false when the name exists already, which leads to another random
    // number; other failures throw. folder_ is set after a success and ends the loop, so the test
    // owns a folder that was not there before.
    for (int attempt = 0; attempt < 100 && folder_.empty(); ++attempt) {
      const std::string folder = base + std::to_string(random());
      if (fs::create_directory(Native(folder))) folder_ = folder;
    }
    // A fatal failure in SetUp keeps the test body from running, so no test works with an empty
    // folder_ and writes relative to the root.
    ASSERT_FALSE(folder_.empty());
  }
  void TearDown() override {
    // Removing entries needs write and search rights on the folder holding them, so the owner gets
    // these back first. This covers folder_ itself, not folders inside it: a test that restricts a
    // subfolder restores that one on its own.
    fs::permissions(Native(folder_), fs::perms::owner_all);
    fs::remove_all(Native(folder_));
  }

  // Joins as plain text, so the result can be compared byte for byte with the path inside an error
  // message. The name may itself hold a subfolder, as in "etc/halvern.ini".
  std::string Path(const std::string& name) const { return folder_ + kSeparator + name; }

  std::string WriteFile(const std::string& name, const std::string& content) const {
    // Binary mode keeps CR LF and LF as given, and the string's length decides how much is
    // written, so zero bytes of UTF-16 text pass too. The stream is a temporary that closes at the
    // end of this statement, so the bytes are in the file before the path is returned. An existing
    // file is replaced.
    std::ofstream(Native(Path(name)), std::ios::binary) << content;
    return Path(name);
  }

  static std::string ReadFile(const std::string& path) {
    std::ostringstream content;
    // Copies the raw bytes without translating line ends. A missing file gives the empty string
    // just as an empty one does, so a comparison with "" would not prove that the file exists.
    content << std::ifstream(Native(path), std::ios::binary).rdbuf();
    return content.str();
  }

  // Lists one level only, in whatever order the system gives. Callers therefore compare a single
  // expected name or just the count; more names would have to be sorted first.
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Native(folder_))) {
      names.push_back(Utf8(entry.path().filename()));
    }
    return names;
  }

#ifndef _WIN32
  // Runs `body` in a child process, for limits, privileges and mounts that
  // must not reach the test process. Returns the child's exit code: 0 when
  // `body` returned true, 1 when false, what the child passed to _exit
  // otherwise, -1 when it died.
  static int InChild(const std::function<bool()>& body) {
    const pid_t pid = ::fork();
    // _exit ends the child at once, without running exit handlers or flushing output buffers
    // copied from the parent, and keeps it from going on with the remaining tests. A failed EXPECT
    // in the child would not reach the parent's results, which is why the body reports through its
    // return value.
    if (pid == 0) ::_exit(body() ? 0 : 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // WEXITSTATUS has a meaning only after a normal exit, so death by a signal is mapped to -1,
    // which no exit code can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
#endif

  // Whether WriteString raises EIniFileError with the file's message.
  static bool WriteIsRefused(const std::string& path) {
    try {
      IniFile(path).WriteString("server", "address", "new");
    } catch (const EIniFileError& error) {
      // The message must name the path the caller gave, even when that path is a link, and the
      // reason must be filled in. A different message counts as not refused, as does a write that
      // goes through; exceptions of other types are not caught here.
      return error.Message() == "Unable to write to " + path && !error.Reason().empty();
    }
    return false;
  }

  // UTF-8 text without a trailing separator; empty until SetUp has made the folder.
  std::string folder_;
};

// ---------------------------------------------------------------- reading

struct ReadCase {
  // Becomes the last part of the test's name, so it must be unique in the list and made of
  // letters, digits or underscores.
  const char* name;
  std::string content;
  const char* section;
  const char* key;
  const char* expected;  // with the default "<default>"
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// ReadCase. Without it a failure would show the struct as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

class IniFileReadTest : public IniFileTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(IniFileReadTest, ReadsTheValueAsTheProfileFunctionsDo) {
  const ReadCase& c = GetParam();
  // The object is const: reading must not need to change it.
  const IniFile ini(WriteFile("settings.ini", c.content));
  EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"), c.expected);
}

// The default "<default>" separates a key that is absent from one that is present but empty, which
// gives "". For example, in FirstOfTwoSections the key j stands in the second [s], but the search
// stops at the first one, so the default comes back. A pair of equal quotes is removed after the
// outer blanks, which leaves the blanks inside them, while a lone or mismatched quote remains part
// of the value.
INSTANTIATE_TEST_SUITE_P(
    Syntax, IniFileReadTest,
    ::testing::Values(
        ReadCase{"Plain", "[server]\naddress=10.0.0.1\n", "server", "address", "10.0.0.1"},
        ReadCase{"CrLfLines", "[server]\r\naddress=10.0.0.1\r\n", "server", "address", "10.0.0.1"},
        ReadCase{"LastLineWithoutLineEnd", "[server]\naddress=x", "server", "address", "x"},
        ReadCase{"NamesIgnoreCase", "[Server]\nAddress=x\n", "SERVER", "aDdReSs", "x"},
        ReadCase{"BlanksAroundEverything", "  [ server ]  \n \t address \t=  a b \t\n", "server",
                 "address", "a b"},
        ReadCase{"DoubleQuotesStripped", "[s]\nk=\"  quoted  \"\n", "s", "k", "  quoted  "},
        ReadCase{"SingleQuotesStripped", "[s]\nk='q'\n", "s", "k", "q"},
        ReadCase{"UnmatchedQuotesKept", "[s]\nk=\"half'\n", "s", "k", "\"half'"},
        ReadCase{"LoneQuoteKept", "[s]\nk=\"\n", "s", "k", "\""},
        ReadCase{"EqualsInValue", "[s]\nk=a=b\n", "s", "k", "a=b"},
        ReadCase{"EmptyValue", "[s]\nk=\n", "s", "k", ""},
        ReadCase{"LineWithoutEqualsIsKeyWithEmptyValue", "[s]\nflag\n", "s", "flag", ""},
        ReadCase{"CommentLineIsNoKey", "[s]\n;k=commented\nk=real\n", "s", "k", "real"},
        ReadCase{"SemicolonInsideValueKept", "[s]\nk=a ; b\n", "s", "k", "a ; b"},
        ReadCase{"FirstOfTwoKeys", "[s]\nk=1\nk=2\n", "s", "k", "1"},
        ReadCase{"FirstOfTwoSections", "[s]\nk=1\n[s]\nk=2\nj=3\n", "s", "j", "<default>"},
        ReadCase{"KeyOfAnotherSection", "[a]\nk=1\n[b]\n", "b", "k", "<default>"},
        ReadCase{"KeyBeforeAnySection", "k=1\n[s]\n", "s", "k", "<default>"},
        ReadCase{"MissingSection", "[s]\nk=1\n", "t", "k", "<default>"},
        ReadCase{"MissingKey", "[s]\nk=1\n", "s", "j", "<default>"},
        ReadCase{"EmptyFile", "", "s", "k", "<default>"},
        ReadCase{"ByteOrderMarkSkipped", "\xEF\xBB\xBF[s]\nk=v\n", "s", "k", "v"},
        ReadCase{"CodePageBytesKept", "[devices]\nc\xE2mara=http://10.0.0.9\n", "devices",
                 "c\xE2mara", "http://10.0.0.9"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IniFileTest, MissingOrUnreadableFileReadsAsDefaults) {
  // Three ways to have nothing to read: no such file, a path that runs through a regular file, and
  // a folder in the file's place. Making the object must not throw in any of them; the failure
  // shows only as defaults and empty lists.
  for (const std::string& path :
       {Path("none.ini"), WriteFile("file.txt", "x") + "/settings.ini", folder_}) {
    const IniFile ini(path);
    EXPECT_EQ(ini.ReadString("server", "address", "dflt"), "dflt") << path;
    EXPECT_EQ(ini.ReadInteger("server", "active", 7), 7) << path;
    EXPECT_TRUE(ini.ReadSection("devices").empty()) << path;
  }
}

TEST_F(IniFileTest, ValuesAreCutAt2047Characters) {
  const std::string exact(2047, 'a');
  // 2051 characters, so the four letters "cdef" are what the cut has to drop. The value of exactly
  // 2047 shows that the limit itself still fits.
  const std::string longer = std::string(2047, 'b') + "cdef";
  const IniFile ini(WriteFile("settings.ini", "[s]\nexact=" + exact + "\nlonger=" + longer + "\n"));
  EXPECT_EQ(ini.ReadString("s", "exact", ""), exact);
  EXPECT_EQ(ini.ReadString("s", "longer", ""), std::string(2047, 'b'));
  // The limit holds for the returned text, wherever it comes from: a default that is too long is
  // cut as well.
  EXPECT_EQ(ini.ReadString("s", "missing", longer), std::string(2047, 'b'));
}

TEST_F(IniFileTest, ReadSectionListsKeyNamesInFileOrder) {
  const IniFile ini(WriteFile("settings.ini",
                              "[server]\naddress=x\n[devices]\r\n"
                              "a=http://10.0.0.1\r\n; comment\r\n\r\n  B = http://10.0.0.2\r\n"
                              "flag\r\nc=\r\na=again\r\n=no name\r\n[other]\r\nd=1\r\n"));
  // The section is found in spite of its case, while names come back in the file's own spelling
  // without their blanks. The repeated "a" is listed twice, although reading it gives the first
  // value; "flag" and "c=" count as names, and "=no name" does not.
  EXPECT_EQ(ini.ReadSection("DEVICES"), (std::vector<std::string>{"a", "B", "flag", "c", "a"}));
  EXPECT_TRUE(ini.ReadSection("missing").empty());
}

// The listing a settings check names lines by: headers and entries with the
// number of the line they stand on (CR LF, LF and a last line without an end
// alike), comments, blank lines and nameless entries left out.
TEST_F(IniFileTest, LinesListsHeadersAndEntriesWithTheirLineNumbers) {
  const IniFile ini(WriteFile("settings.ini",
                              "early=1\n[server]\r\n; comment\r\n\r\n address = 'x' \n"
                              "[devices]\nflag\n=no name\ncam=\"http://h\"\n[relay]\nparallel=9"));
  using Line = IniFile::Line;
  const std::vector<Line> expected = {
      {1, false, "", "early", "1", true},
      {2, true, "server", "server", "", false},
      {5, false, "server", "address", "x", true},
      {6, true, "devices", "devices", "", false},
      {7, false, "devices", "flag", "", false},
      {9, false, "devices", "cam", "http://h", true},
      {10, true, "relay", "relay", "", false},
      {11, false, "relay", "parallel", "9", true},
  };
  const std::vector<Line> lines = ini.Lines();
  // Fatal on purpose: the loop below indexes both lists with the same i, so unequal sizes would
  // read past the end of expected.
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i].number, expected[i].number);
    EXPECT_EQ(lines[i].section_header, expected[i].section_header);
    EXPECT_EQ(lines[i].section, expected[i].section);
    EXPECT_EQ(lines[i].name, expected[i].name);
    EXPECT_EQ(lines[i].value, expected[i].value);
    EXPECT_EQ(lines[i].has_equals, expected[i].has_equals);
  }
}

TEST_F(IniFileTest, EncodingNameSaysHowTheFileHoldsItsText) {
  // Plain ASCII counts as the code page, not as UTF-8. So does the lone byte E9, which in UTF-8
  // would have to be followed by continuation bytes. The UTF-16 texts are built with an explicit
  // length of 8, as their zero bytes would otherwise end the literal early.
  const struct {
    std::string bytes;
    std::string_view name;
  } cases[] = {
      {"[a]\nb=c\n", "Windows-1252"},
      {"[a]\nb=\xE9\n", "Windows-1252"},
      {"\xEF\xBB\xBF[a]\n", "UTF-8 with a byte-order mark"},
      {"[a]\nb=\xC3\xA9\n", "UTF-8"},
      {std::string("\xFF\xFE[\0a\0]\0", 8), "UTF-16LE"},
      {std::string("\xFE\xFF\0[\0a\0]", 8), "UTF-16BE"},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    EXPECT_EQ(IniFile(WriteFile("encoded.ini", one.bytes)).EncodingName(), one.name);
  }
  // A file that does not exist has no bytes to judge and reports the code page, the encoding in
  // which a new file is then written.
  EXPECT_EQ(IniFile(Path("missing.ini")).EncodingName(), "Windows-1252");
}

TEST_F(IniFileTest, ReadSectionListsEveryNameOfALargeSection) {
  // Far beyond the 16 KiB that the classic key list holds.
  std::string content = "[devices]\n";
  std::vector<std::string> names;
  for (int i = 0; i < 20000; ++i) {
    names.push_back("camera" + std::to_string(i));
    content += names.back() + "=http://10.0.0." + std::to_string(i % 250) + "\n";
  }
  const IniFile ini(WriteFile("settings.ini", content + "[server]\naddress=x\n"));
  EXPECT_EQ(ini.ReadSection("devices"), names);
  // The last entry must be reachable by name too, with case ignored. Its address ends in 249
  // because 19999 % 250 is 249.
  EXPECT_EQ(ini.ReadString("devices", "CAMERA19999", ""), "http://10.0.0.249");
}

TEST_F(IniFileTest, TheFileIsReadOnceWhenTheObjectIsMade) {
  const std::string path = WriteFile("settings.ini", "[server]\naddress=first\n");
  const IniFile ini(path);
  // Overwritten behind the object's back: reads keep answering from the text loaded by the
  // constructor, even after the file is removed below. A new object on the same path then sees
  // that the file is gone. A write does look at the file again, as
  // WriteKeepsWhatOthersChangedSinceTheFileWasRead shows.
  WriteFile("settings.ini", "[server]\naddress=second\n");
  EXPECT_EQ(ini.ReadString("server", "address", ""), "first");
  fs::remove(Native(path));
  EXPECT_EQ(ini.ReadString("server", "address", ""), "first");
  EXPECT_EQ(IniFile(path).ReadString("server", "address", "none"), "none");
}

struct IntegerCase {
  const char* text;
  // 77 is not the value of any text in the list that parses, so an expected 77 always means that
  // the text was turned down.
  int32_t expected;  // with the default 77
};

void PrintTo(const IntegerCase& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class IniFileIntegerTest : public IniFileTest, public ::testing::WithParamInterface<IntegerCase> {};

TEST_P(IniFileIntegerTest, ReadsDecimalAndHexadecimalOrGivesTheDefault) {
  // The value ends the file without a line end, so each case also reads a last line that is not
  // closed.
  const IniFile ini(WriteFile("settings.ini", "[server]\nactive=" + std::string(GetParam().text)));
  EXPECT_EQ(ini.ReadInteger("server", "active", 77), GetParam().expected);
}

// Hexadecimal may use all 32 bits and is then taken as signed, so $FFFFFFFF gives -1, while
// 0x100000000 needs a 33rd bit and gives the default. Decimal must fit the signed range:
// 2147483648 is one too many. A sign goes before the prefix, so -$10 is -16 but 0x-1 is refused,
// and text left over after the digits, as in 12abc, refuses the whole value. The smallest integer
// is spelled -2147483647 - 1 because 2147483648 alone does not fit a 32-bit int.
INSTANTIATE_TEST_SUITE_P(
    Values, IniFileIntegerTest,
    ::testing::Values(IntegerCase{"1", 1}, IntegerCase{"0", 0}, IntegerCase{" 42 ", 42},
                      IntegerCase{"-5", -5}, IntegerCase{"+7", 7}, IntegerCase{"0x10", 16},
                      IntegerCase{"0X1f", 31}, IntegerCase{"$1", 1}, IntegerCase{"$ff", 255},
                      IntegerCase{"-$10", -16}, IntegerCase{"$FFFFFFFF", -1},
                      IntegerCase{"2147483647", 2147483647},
                      IntegerCase{"-2147483648", -2147483647 - 1}, IntegerCase{"2147483648", 77},
                      IntegerCase{"0x100000000", 77}, IntegerCase{"true", 77},
                      IntegerCase{"yes", 77}, IntegerCase{"", 77}, IntegerCase{"12abc", 77},
                      IntegerCase{"1.5", 77}, IntegerCase{"0x", 77}, IntegerCase{"$", 77},
                      IntegerCase{"-", 77}, IntegerCase{"0x-1", 77}, IntegerCase{"\"3\"", 3}));

TEST_F(IniFileTest, MissingKeyReadsAsTheDefaultInteger) {
  EXPECT_EQ(IniFile(WriteFile("settings.ini", "[server]\n")).ReadInteger("server", "active", 0), 0);
}

// ---------------------------------------------------------------- writing

TEST_F(IniFileTest, WriteCreatesTheFileAndTheSection) {
  IniFile ini(Path("new.ini"));
  // An empty value is allowed and leaves "address=" in the file. This first write makes both the
  // file and the section; the second must find that section and not add another.
  ini.WriteString("server", "address", "");
  ini.WriteString("server", "active", "0");
  EXPECT_EQ(ReadFile(Path("new.ini")), "[server]\naddress=\nactive=0\n");
  // The object sees its own writes: 0 comes from the line just written, where 5 would mean that it
  // still held the empty text from before.
  EXPECT_EQ(ini.ReadInteger("server", "active", 5), 0);
}

TEST_F(IniFileTest, WriteReplacesTheValueAndKeepsEveryOtherLineByteForByte) {
  const std::string before =
      "; Halvern settings\r\n"
      "[devices]\r\n"
      "  door = http://10.0.0.7/  \r\n"
      "address=not the server's\r\n"
      "\r\n"
      "[ Server ]\r\n"
      "\tADDRESS = \"old\" \r\n"
      "address=second\n"
      "active=1\r\n"
      "[tail]\r\n"
      "x=1";
  // The one changed line keeps the file's spelling ADDRESS and its CR LF, but loses its
  // indentation, the blanks around the equals sign and the quotes. The address under [devices],
  // the second address in the section with its bare LF, and the last line without an end must come
  // through as they were.
  const std::string after =
      "; Halvern settings\r\n"
      "[devices]\r\n"
      "  door = http://10.0.0.7/  \r\n"
      "address=not the server's\r\n"
      "\r\n"
      "[ Server ]\r\n"
      "ADDRESS=10.1.1.1\r\n"
      "address=second\n"
      "active=1\r\n"
      "[tail]\r\n"
      "x=1";
  IniFile ini(WriteFile("settings.ini", before));
  ini.WriteString("server", "address", "10.1.1.1");
  EXPECT_EQ(ReadFile(ini.FileName()), after);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"settings.ini"});  // no temporary file
}

TEST_F(IniFileTest, WriteAddsAMissingKeyAfterTheSectionsLastLine) {
  IniFile ini(WriteFile("settings.ini", "[server]\r\naddress=x\r\n\r\n[devices]\r\na=1\r\n"));
  // The new entry goes after the last line that is not blank, so the empty line that separates the
  // sections stays in front of [devices]. The header is matched without regard to case and is not
  // rewritten.
  ini.WriteString("SERVER", "active", "1");
  EXPECT_EQ(ReadFile(ini.FileName()),
            "[server]\r\naddress=x\r\nactive=1\r\n\r\n[devices]\r\na=1\r\n");
}

TEST_F(IniFileTest, WriteAddsAMissingKeyToAnEmptySectionAtTheEndWithoutLineEnd) {
  IniFile ini(WriteFile("settings.ini", "[devices]\na=1\n[server]"));
  // The header is the last line and has no end, so a line end has to come first; otherwise the
  // text would join up as "[server]active=1". It is LF, as in the lines before it.
  ini.WriteString("server", "active", "1");
  EXPECT_EQ(ReadFile(ini.FileName()), "[devices]\na=1\n[server]\nactive=1\n");
}

// Found by the fuzzer: a last line ending in a lone CR took the new key into
// its own value.
TEST_F(IniFileTest, WriteAfterALastLineEndingInALoneCarriageReturnAddsALineOfItsOwn) {
  IniFile ini(WriteFile("settings.ini", "[server]\r\naddress=10!1\r\r"));
  // What the value is with its stray CR does not matter here, so it is read instead of spelled
  // out; the write must simply leave it the same.
  const std::string address = ini.ReadString("server", "address", "-");
  ini.WriteString("server", "active", "1");
  EXPECT_EQ(ini.ReadString("server", "active", ""), "1");
  EXPECT_EQ(ini.ReadString("server", "address", "-"), address);
  // The text ended in two CRs and no LF. An LF is added after them, so the second CR becomes part
  // of a CR LF, the first stays with the address line, and the new entry starts on a line of its
  // own.
  EXPECT_EQ(ReadFile(ini.FileName()), "[server]\r\naddress=10!1\r\r\nactive=1\r\n");
}

TEST_F(IniFileTest, WriteAppendsAMissingSectionWithTheFilesLineEnds) {
  IniFile ini(WriteFile("settings.ini", "[devices]\r\na=http://10.0.0.1"));
  ini.WriteString("server", "address", "10.0.0.2");
  // Two things follow the file's CR LF: the missing end of the last line, which must be added
  // before the header, and the new lines themselves.
  EXPECT_EQ(ReadFile(ini.FileName()),
            "[devices]\r\na=http://10.0.0.1\r\n[server]\r\naddress=10.0.0.2\r\n");
}

TEST_F(IniFileTest, WriteKeepsWhatOthersChangedSinceTheFileWasRead) {
  IniFile ini(WriteFile("settings.ini", "[devices]\na=1\n[server]\nactive=0\n"));
  // Stands for another program adding b=2 after the object has loaded its text. Writing from the
  // loaded copy would wipe that line out, so WriteString has to start from the file as it is now.
  WriteFile("settings.ini", "[devices]\na=1\nb=2\n[server]\nactive=0\n");
  ini.WriteString("server", "active", "1");
  EXPECT_EQ(ReadFile(ini.FileName()), "[devices]\na=1\nb=2\n[server]\nactive=1\n");
  // The write also renews what the object holds, so the foreign entry b can now be read.
  EXPECT_EQ(ini.ReadSection("devices"), (std::vector<std::string>{"a", "b"}));
}

#ifndef _WIN32
// Windows keeps only a read-only bit, which refuses the write (below).
TEST_F(IniFileTest, WriteKeepsThePermissionBitsAndLeavesNoTemporaryFile) {
  IniFile ini(WriteFile("settings.ini", "[server]\nactive=0\n"));
  // Mode 0640 differs from the 0644 that a new file commonly gets, so bits lost in replacing the
  // file would show.
  fs::permissions(ini.FileName(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ini.WriteString("server", "active", "1");
  EXPECT_EQ(fs::status(ini.FileName()).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"settings.ini"});
}
#endif

TEST_F(IniFileTest, WriteRefusesNamesAndValuesThatCannotStandInALine) {
  const std::string before = "[server]\naddress=x\n";
  IniFile ini(WriteFile("settings.ini", before));
  // Each entry would read back as something else if it were written: a line break in a value would
  // add a second entry active=1, "ser]ver" would close the header early, "a=b" would become the
  // key a, ";address" a comment and "[address]" a header. The value with a zero byte is given its
  // length of 3, as a plain literal would stop at the a.
  const std::vector<std::vector<std::string>> refused = {
      {"server", "address", "a\r\nactive=1"},
      {"server", "address", std::string("a\0b", 3)},
      {"server", "ad\ndress", "v"},
      {"ser]ver", "address", "v"},
      {"", "address", "v"},
      {"server", "", "v"},
      {"server", "a=b", "v"},
      {"server", ";address", "v"},
      {"server", "[address]", "v"}};
  for (const auto& args : refused) {
    EXPECT_THROW(ini.WriteString(args[0], args[1], args[2]), EIniFileError) << args[1];
  }
  // The refusal comes before anything is changed in the file.
  EXPECT_EQ(ReadFile(ini.FileName()), before);
}

// ---------------------------------------------------------------- symbolic links

#ifndef _WIN32
// The administrator keeps the file elsewhere; the settings path is a link to
// it, directly, relatively, through a second link, or to a file not made yet.
TEST_F(IniFileTest, WriteThroughASymbolicLinkReplacesItsTargetAndKeepsTheLink) {
  fs::create_directory(Path("etc"));
  const std::string target = WriteFile("etc/halvern.ini", "[server]\r\naddress=x\r\nactive=0\r\n");
  struct Case {
    const char* link;
    std::vector<std::string> chain;  // what each link of the path holds, in order
  } cases[] = {
      {"absolute.ini", {target}},
      {"relative.ini", {"etc/halvern.ini"}},
      {"twice.ini", {"absolute.ini"}},
  };
  fs::create_symlink(target, Path("absolute.ini"));
  // A relative link counts from the folder the link stands in, not from the process's working
  // directory, so resolving it has to start from Path's folder.
  fs::create_symlink("etc/halvern.ini", Path("relative.ini"));
  fs::create_symlink("absolute.ini", Path("twice.ini"));
  const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(target, mode);
  int active = 0;
  for (const Case& c : cases) {
    IniFile ini(Path(c.link));
    // Each round writes a new number, 1, 2 and 3, to the same target. A write that went elsewhere
    // or did nothing would leave the previous number and fail the comparison.
    ini.WriteString("server", "active", std::to_string(++active));
    EXPECT_EQ(ReadFile(target),
              "[server]\r\naddress=x\r\nactive=" + std::to_string(active) + "\r\n")
        << c.link;
    // read_symlink returns what the link itself holds without following it, so twice.ini must
    // still say "absolute.ini". Had the write replaced the link by a regular file, this call would
    // throw.
    EXPECT_EQ(fs::read_symlink(Path(c.link)).string(), c.chain.front()) << c.link;
  }
  EXPECT_EQ(fs::status(target).permissions(), mode);
  EXPECT_EQ(FolderEntries().size(), 4u);  // etc and the three links
  // One entry beside the target means that no temporary file was left in the folder where the real
  // file lives; the count above covers the folder of the links.
  EXPECT_EQ(std::distance(fs::directory_iterator(Path("etc")), fs::directory_iterator()), 1);
}

TEST_F(IniFileTest, WriteThroughALinkToAMissingFileCreatesTheFileAndKeepsTheLink) {
  fs::create_symlink("halvern.ini", Path("settings.ini"));
  IniFile ini(Path("settings.ini"));
  ini.WriteString("server", "active", "0");
  // The link pointed to nothing when the write began. The new file must appear under the name the
  // link holds, with the link still in place, and not as a regular file in the link's position.
  EXPECT_TRUE(fs::is_symlink(Path("settings.ini")));
  EXPECT_EQ(ReadFile(Path("halvern.ini")), "[server]\nactive=0\n");
}

TEST_F(IniFileTest, WriteThroughALoopOfLinksIsRefused) {
  // The two links name each other, so following them finds no file. The write must end with an
  // error instead of running on or replacing one of the links.
  fs::create_symlink("b.ini", Path("a.ini"));
  fs::create_symlink("a.ini", Path("b.ini"));
  EXPECT_TRUE(WriteIsRefused(Path("a.ini")));
  EXPECT_TRUE(fs::is_symlink(Path("a.ini")));
}
#else
// Windows makes links for administrators and in developer mode only, and
// resolves them itself: a link to a file that exists.
TEST_F(IniFileTest, WriteThroughASymbolicLinkReplacesItsTargetAndKeepsTheLink) {
  ASSERT_TRUE(fs::create_directory(Native(Path("etc"))));
  const std::string target = WriteFile("etc\\halvern.ini", "[server]\r\nactive=0\r\n");
  const std::string link = Path("settings.ini");
  // Wine answers success and makes none.
  if (!::CreateSymbolicLinkW(Native(link).c_str(), Native(target).c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
      !fs::is_symlink(Native(link))) {
    // Skipped, not failed: whether a link can be made depends on the account and the system, and
    // says nothing about IniFile.
    GTEST_SKIP() << "this system makes no symbolic links here: " << ::GetLastError();
  }
  IniFile ini(link);
  ini.WriteString("server", "active", "1");
  EXPECT_EQ(ReadFile(target), "[server]\r\nactive=1\r\n");
  EXPECT_TRUE(fs::is_symlink(Native(link)));
}
#endif

// ---------------------------------------------------------------- encodings

std::string Utf16Le(std::u16string_view text) {
  std::string bytes = "\xFF\xFE";
  for (const char16_t unit : text) {
    // Low byte first: U+20AC becomes AC 20. Units are copied one at a time without checking pairs,
    // so a lone surrogate can be put into a test file as well.
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

std::string Utf16Be(std::u16string_view text) {
  std::string bytes = "\xFE\xFF";
  for (const char16_t unit : text) {
    // High byte first: U+20AC becomes 20 AC.
    bytes += static_cast<char>(unit >> 8);
    bytes += static_cast<char>(unit & 0xFF);
  }
  return bytes;
}

// What older Windows editors save as "Unicode": UTF-16LE with a mark and CR LF.
TEST_F(IniFileTest, AUtf16FileIsReadAndWrittenBackAsUtf16WithItsMarkAndLineEnds) {
  const std::u16string before =
      u"; c\u00E2meras do p\u00E1tio \u4E2D\r\n"
      u"[devices]\r\n"
      u"c\u00E2m=http://10.0.0.7\r\n"
      u"lock=http://10.0.0.8/\u20AC\r\n"
      u"[server]\r\n"
      u"address=old.example\r\n";
  IniFile ini(WriteFile("settings.ini", Utf16Le(before)));
  // The object speaks Windows-1252 whatever the file's encoding is, so U+00E2 comes out as the
  // single byte E2, and the euro sign U+20AC below as 80.
  EXPECT_EQ(ini.ReadSection("devices"), (std::vector<std::string>{"c\xE2m", "lock"}));
  EXPECT_EQ(ini.ReadString("devices", "C\xE2M", ""), "http://10.0.0.7");
  EXPECT_EQ(ini.ReadString("devices", "lock", ""), "http://10.0.0.8/\x80");

  ini.WriteString("server", "address", "new.example");
  ini.WriteString("server", "active", "1");
  // The other direction: the code page byte E7 must go into the file as the UTF-16 unit U+00E7.
  ini.WriteString("devices", "lock", "http://10.0.0.9/\xE7");
  const std::u16string after =
      u"; c\u00E2meras do p\u00E1tio \u4E2D\r\n"
      u"[devices]\r\n"
      u"c\u00E2m=http://10.0.0.7\r\n"
      u"lock=http://10.0.0.9/\u00E7\r\n"
      u"[server]\r\n"
      u"address=new.example\r\n"
      u"active=1\r\n";
  // Compares the whole file, mark included. The comment line holds U+4E2D, which Windows-1252
  // lacks, so it survives only if untouched lines are not passed through the code page.
  EXPECT_EQ(ReadFile(ini.FileName()), Utf16Le(after));
  EXPECT_EQ(IniFile(ini.FileName()).ReadString("server", "active", ""), "1");
}

TEST_F(IniFileTest, EveryEncodingKeepsItsMarkAndTakesValuesInItsOwnForm) {
  // The same value takes a different form in each file: one byte E2 in the code page, C3 A2 in
  // UTF-8, one unit in UTF-16. In Utf16MarkOnly the mark alone decides the encoding; in
  // Utf8WithoutMark it is the C3 A1 already in the device's name.
  struct Case {
    const char* name;
    std::string before;
    std::string after;  // once address is set to "c\xE2m" (câm in the code page)
  } cases[] = {
      {"CodePage", "[server]\nactive=1\n", "[server]\nactive=1\naddress=c\xE2m\n"},
      {"Utf8", "\xEF\xBB\xBF[server]\nactive=1\n",
       "\xEF\xBB\xBF[server]\nactive=1\naddress=c\xC3\xA2m\n"},
      {"Utf16LittleEndian", Utf16Le(u"[server]\nactive=1\n"),
       Utf16Le(u"[server]\nactive=1\naddress=c\u00E2m\n")},
      {"Utf16BigEndian", Utf16Be(u"[server]\nactive=1\n"),
       Utf16Be(u"[server]\nactive=1\naddress=c\u00E2m\n")},
      {"Utf16MarkOnly", Utf16Le(u""), Utf16Le(u"[server]\naddress=c\u00E2m\n")},
      {"Utf8WithoutMark", "[devices]\np\xC3\xA1tio=x\n[server]\nactive=1\n",
       "[devices]\np\xC3\xA1tio=x\n[server]\nactive=1\naddress=c\xC3\xA2m\n"},
  };
  for (const Case& c : cases) {
    IniFile ini(WriteFile("settings.ini", c.before));
    ini.WriteString("server", "address", "c\xE2m");
    EXPECT_EQ(ReadFile(ini.FileName()), c.after) << c.name;
    // A new object has to detect the encoding again from the written bytes. In the CodePage case
    // the E2 is followed by the letter m, which is not valid UTF-8, so the file is still taken as
    // the code page.
    EXPECT_EQ(IniFile(ini.FileName()).ReadString("server", "address", ""), "c\xE2m") << c.name;
  }
}

// A file without a mark: UTF-8 when its bytes are strictly valid UTF-8 with a
// character beyond ASCII (as Linux editors and Notepad save it), the code page
// otherwise. Either way a write changes the one line and leaves every other
// byte, and adds no mark.
TEST_F(IniFileTest, AFileWithoutAMarkIsReadAsUtf8OnlyWhenItsBytesAreValidUtf8BeyondAscii) {
  // The cases under the "Not valid UTF-8" comment all contain the proper pair C3 A3 next to the
  // faulty bytes: a single bad sequence makes the whole file code page text. In the other
  // direction, a valid character in a comment is enough to make it UTF-8, as in
  // Utf8OnlyInAComment. Plain ASCII stays with the code page, so there the ç is written as the one
  // byte E7.
  struct Case {
    const char* name;
    std::string lines;        // the [devices] lines; one device, its name read as `device`
    std::string device;       // in the code page
    std::string written_url;  // the device's value once written as "http://n/\xE7" (ç)
  } cases[] = {
      {"Utf8", "port\xC3\xA3o=http://10.0.0.7\n", "port\xE3o", "http://n/\xC3\xA7"},
      {"Utf8CrLf", "port\xC3\xA3o=http://10.0.0.7\r\n", "port\xE3o", "http://n/\xC3\xA7"},
      {"Utf8ThreeAndFourBytes", "; \xF0\x9F\x98\x80\n\xE2\x82\xAC=x\n", "\x80", "http://n/\xC3\xA7"},
      {"Utf8OnlyInAComment", "; c\xC3\xA2meras\nporta=x\n", "porta", "http://n/\xC3\xA7"},
      {"Windows1252", "port\xE3o=http://10.0.0.7\n", "port\xE3o", "http://n/\xE7"},
      {"Ascii", "porta=http://10.0.0.7\n", "porta", "http://n/\xE7"},
      // Not valid UTF-8, so the code page, byte for byte.
      {"Overlong", "\xC0\xAF\xC3\xA3=x\n", "\xC0\xAF\xC3\xA3", "http://n/\xE7"},
      {"OverlongThreeBytes", "\xE0\x80\xAF\xC3\xA3=x\n", "\xE0\x80\xAF\xC3\xA3", "http://n/\xE7"},
      {"Surrogate", "\xED\xA0\x80\xC3\xA3=x\n", "\xED\xA0\x80\xC3\xA3", "http://n/\xE7"},
      {"AboveU10FFFF", "\xF4\x90\x80\x80\xC3\xA3=x\n", "\xF4\x90\x80\x80\xC3\xA3",
       "http://n/\xE7"},
      {"Truncated", "\xC3\xA3\xE2\x82=x\n", "\xC3\xA3\xE2\x82", "http://n/\xE7"},
      {"LoneContinuation", "\xC3\xA3\xA3=x\n", "\xC3\xA3\xA3", "http://n/\xE7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = "[devices]\n" + c.lines + "[server]\naddress=h\nactive=$1\n";
    IniFile ini(WriteFile("settings.ini", before));
    EXPECT_EQ(ini.ReadSection("devices"), std::vector<std::string>{c.device});
    // This write touches another section, so the device lines must come back unchanged, faulty
    // sequences included.
    ini.WriteString("server", "active", "1");
    const std::string after = "[devices]\n" + c.lines + "[server]\naddress=h\nactive=1\n";
    EXPECT_EQ(ReadFile(ini.FileName()), after);
    // The device is named in code page bytes, as ReadSection gave it, and must be matched to its
    // line in the file's encoding; a mismatch would add a second entry, which the list read by the
    // fresh object would show.
    ini.WriteString("devices", c.device, "http://n/\xE7");
    IniFile fresh(ini.FileName());
    EXPECT_EQ(fresh.ReadSection("devices"), std::vector<std::string>{c.device});
    EXPECT_EQ(fresh.ReadString("devices", c.device, ""), "http://n/\xE7");
    const std::string bytes = ReadFile(ini.FileName());
    // Reading back could hide two mistakes that cancel out, so the value's bytes are looked for in
    // the file itself.
    EXPECT_NE(bytes.find("=" + c.written_url), std::string::npos) << bytes;
  }
}

// Characters the code page lacks read as its replacement byte; on writing,
// their lines (and broken UTF-16 such as a lone surrogate or an odd last
// byte) stay exactly as they were.
TEST_F(IniFileTest, Utf16TextTheCodePageLacksReadsAsReplacementAndIsKeptOnWriting) {
  // Holds a name and a value outside the code page, a high surrogate without its partner before
  // the x, and one odd byte 41 at the end, which cannot form a UTF-16 unit.
  const std::string before = Utf16Le(u"[devices]\n\u4E2D=http://h/\U0001F600\n\xD800x=1\n") + "\x41";
  IniFile ini(WriteFile("settings.ini", before));
  EXPECT_EQ(ini.ReadSection("devices"), (std::vector<std::string>{"\xBF", "\xBFx"}));
  EXPECT_EQ(ini.ReadString("devices", "\xBF", ""), "");
  ini.WriteString("server", "active", "1");
  // The new section goes in before the odd byte. Placed after it, the added text would be shifted
  // by one byte and no longer line up as UTF-16 units.
  EXPECT_EQ(ReadFile(ini.FileName()),
            Utf16Le(u"[devices]\n\u4E2D=http://h/\U0001F600\n\xD800x=1\n[server]\nactive=1\n") +
                "\x41");
}

// ---------------------------------------------------------------- refusal

TEST_F(IniFileTest, WriteUnderARegularFileIsRefused) {
  const std::string path = WriteFile("file.txt", "x") + kSeparator + "settings.ini";
  EXPECT_TRUE(WriteIsRefused(path));
  EXPECT_EQ(ReadFile(Path("file.txt")), "x");
}

TEST_F(IniFileTest, WriteIntoAMissingFolderIsRefused) {
  // A missing file is made on writing, but a missing folder around it counts as a failure.
  EXPECT_TRUE(WriteIsRefused(Path("missing-folder") + kSeparator + "settings.ini"));
}

TEST_F(IniFileTest, WriteOverAFolderIsRefused) {
  fs::create_directory(Native(Path("settings.ini")));
  EXPECT_TRUE(WriteIsRefused(Path("settings.ini")));
  // The folder must still be there, neither removed nor replaced by a file.
  EXPECT_TRUE(fs::is_directory(Native(Path("settings.ini"))));
}

#ifndef _WIN32
// The tests run as root, whom permission bits do not stop. Refusal is shown
// with places no one may write to (a path under a regular file, /proc, a
// read-only mount), with a file-size limit that makes the write itself fail,
// and with permission bits in a child that gave up root.

TEST_F(IniFileTest, WriteIntoAFolderNoOneMayCreateFilesInIsRefused) {
  EXPECT_TRUE(WriteIsRefused("/proc/halvern-settings.ini"));
}

TEST_F(IniFileTest, FailedWriteLeavesTheOldFileByteForByte) {
  // 233 bytes in all, well over the 64 that the child may write, so the new text cannot fit
  // whichever way it is written.
  const std::string before = "[server]\r\naddress=x\r\nactive=1\r\n; " + std::string(200, 'c');
  const std::string path = WriteFile("settings.ini", before);
  // A file-size limit below the new text makes the temporary file's write fail.
  EXPECT_EQ(0, InChild([&] {
              ::signal(SIGXFSZ, SIG_IGN);
              // With SIGXFSZ ignored, a write beyond the limit fails with an error that the code
              // can report; by default the signal would kill the child. Both the soft and the hard
              // limit are lowered, which an ordinary process cannot undo, so this belongs in the
              // child.
              const rlimit limit{64, 64};
              return ::setrlimit(RLIMIT_FSIZE, &limit) == 0 && WriteIsRefused(path);
            }));
  EXPECT_EQ(ReadFile(path), before);
  // The temporary file may have received its first 64 bytes before the failure, and it has to be
  // cleared away.
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"settings.ini"});
}

TEST_F(IniFileTest, WriteInAReadOnlyMountIsRefusedAndLeavesTheFile) {
  const std::string before = "[server]\naddress=x\n";
  const std::string path = WriteFile("settings.ini", before);
  // The read-only bind mount lives in the child's own mount namespace only.
  constexpr int kNoMountPrivilege = 2;
  // The steps depend on their order. The new namespace is first made private, so that the mounts
  // do not spread to the parent's; then the folder is bound onto itself, and a remount makes it
  // read-only, as the first bind call does not apply that flag. Exit code 2 tells a lack of
  // privilege from the 0 and 1 that the body's result gives.
  const int result = InChild([&] {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, folder_.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) !=
            0) {
      ::_exit(kNoMountPrivilege);
    }
    return WriteIsRefused(path);
  });
  // Checked before the EXPECT, so that a system that forbids mounting skips the test instead of
  // failing it.
  if (result == kNoMountPrivilege) GTEST_SKIP() << "no privilege to mount here";
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadFile(path), before);
}

TEST_F(IniFileTest, ReadOnlyFileAndFolderRefuseAnUnprivilegedWriter) {
  // The writer runs as the user nobody, which only root may become.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to write as the unprivileged user nobody";
  const std::string before = "[server]\naddress=x\n";
  fs::create_directory(Path("ro-file"));
  fs::create_directory(Path("ro-folder"));
  const std::string file = WriteFile("ro-file/settings.ini", before);
  const std::string in_folder = WriteFile("ro-folder/settings.ini", before);
  // The child needs to pass through this folder to reach the subfolders, so that a refusal comes
  // from the bits under test and not from the path above them.
  fs::permissions(folder_, fs::perms::all);
  fs::permissions(Path("ro-file"), fs::perms::all);
  // The folder is open to everyone and only the file is read-only. Replacing a file by a rename
  // needs rights on the folder alone, so this case shows that the file's own bits must be
  // respected too.
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(Path("ro-folder"), fs::perms::all);
  fs::permissions(in_folder, fs::perms::all);
  // The reverse case: the file inside may be written by anyone, but the folder lets no entry be
  // made or replaced in it, which also rules out the new file new.ini.
  fs::permissions(Path("ro-folder"), fs::perms::owner_read | fs::perms::owner_exec |
                                         fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
  EXPECT_EQ(0, InChild([&] {
              constexpr uid_t kNobody = 65534;
              // The group is changed first, because after setuid the process no longer has the
              // right to do it. If either call fails, the body returns false and the test fails
              // rather than writing as root.
              return ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 && WriteIsRefused(file) &&
                     WriteIsRefused(in_folder) && WriteIsRefused(Path("ro-folder/new.ini"));
            }));
  EXPECT_EQ(ReadFile(file), before);
  EXPECT_EQ(ReadFile(in_folder), before);
  // TearDown restores the rights of folder_ alone, so this subfolder needs its write bit back
  // before its contents can be removed by an owner whom the bits bind.
  fs::permissions(Path("ro-folder"), fs::perms::owner_all);
}
#else
TEST_F(IniFileTest, WriteKeepsTheHiddenAttribute) {
  IniFile ini(WriteFile("settings.ini", "[server]\nactive=0\n"));
  // Set after the object is made, so the write has to take the attribute from the file on disk; a
  // file put in its place would not have it by itself.
  ASSERT_TRUE(::SetFileAttributesW(Native(ini.FileName()).c_str(), FILE_ATTRIBUTE_HIDDEN));
  ini.WriteString("server", "active", "1");
  EXPECT_EQ(ReadFile(ini.FileName()), "[server]\nactive=1\n");
  const DWORD attributes = ::GetFileAttributesW(Native(ini.FileName()).c_str());
  EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
}

TEST_F(IniFileTest, AReadOnlyFileIsRefusedAndLeftByteForByte) {
  const std::string before = "[server]\r\naddress=x\r\n";
  const std::string path = WriteFile("settings.ini", before);
  ASSERT_TRUE(::SetFileAttributesW(Native(path).c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(WriteIsRefused(path));
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"settings.ini"});
  ::SetFileAttributesW(Native(path).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Another program holds the file open without letting it be replaced: the
// move fails after the new text was written, and the old file stays whole.
TEST_F(IniFileTest, AFailedReplacementLeavesTheOldFileByteForByte) {
  const std::string before = "[server]\r\naddress=x\r\nactive=1\r\n; " + std::string(200, 'c');
  const std::string path = WriteFile("settings.ini", before);
  // Sharing for reading lets IniFile load the file, but without FILE_SHARE_DELETE Windows refuses
  // to rename over it or delete it while this handle is open.
  const HANDLE holder = ::CreateFileW(Native(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  // Kept in a variable so that the handle is closed before the checks, and before TearDown removes
  // the file, which the open handle would prevent.
  const bool refused = WriteIsRefused(path);
  ::CloseHandle(holder);
  EXPECT_TRUE(refused);
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"settings.ini"});
}
#endif

}  // namespace
}  // namespace halvern::platform
