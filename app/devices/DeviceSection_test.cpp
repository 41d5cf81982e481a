#include "app/devices/DeviceSection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <variant>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "app/relay/RelayMessage.h"

namespace halvern::app {
namespace {

using ::testing::HasSubstr;

constexpr char kFingerprint[] =
    "4f:1a:00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff:00:11:22:33:44:55:66:77:88:99:aa:bb:cc:"
    "9c";
constexpr char kOtherFingerprint[] =
    "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";

namespace fs = std::filesystem;

// A fresh folder for one test's files, removed with them.
class Folder {
 public:
  Folder()
      : path_(fs::temp_directory_path() /
              ("halvern-section-" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()))) {
    fs::create_directories(path_);
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(path_ / name, std::ios::binary) << text;
  }

 private:
  fs::path path_;
};

class DeviceSectionTest : public ::testing::Test {
 protected:
  DeviceSectionTest() {
    folder_.Write("ca.pem", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
    folder_.Write("notes.txt", "not a certificate\n");
  }

  // The section of device "cam1" in a settings file holding `text`.
  DeviceSection Read(const std::string& text) {
    folder_.Write("settings.ini", "[devices]\ncam1=https://127.0.0.1\n" + text);
    return ReadDeviceSection(platform::IniFile(folder_.File("settings.ini")), "cam1");
  }

  Folder folder_;
};

// Each key's forms, and what a wrong value says; the section's name matches
// the device's in any letter case.
TEST_F(DeviceSectionTest, ReadsPinsCaFileAndKeepAlive) {
  struct Case {
    std::string text;
    size_t pins;
    std::string ca_file;  // as a name inside the folder
    int keep_alive;
    std::string problem;  // "" when none
    std::string trust;
  } cases[] = {
      {"", 0, "", 0, "", "system"},
      {"[device CAM1]\npin=" + std::string(kFingerprint) + "\n", 1, "", 0, "", "pin"},
      {"[device cam1]\npin= " + std::string(kFingerprint) + " , " + kOtherFingerprint + "\n", 2, "",
       0, "", "pin"},
      {"[device cam1]\npin=1234\n", 0, "", 0,
       "[device cam1] pin: '1234' is not a SHA-256 fingerprint (64 hex digits)", "system"},
      {"[device cam1]\npin=" + std::string(kOtherFingerprint) + ",xyz\n", 1, "", 0,
       "[device cam1] pin: 'xyz' is not", "pin"},
      {"[device cam1]\nca=@CA@\n", 0, "ca.pem", 0, "", "ca"},
      {"[device cam1]\nca=@MISSING@\n", 0, "", 0, "[device cam1] ca: '", "system"},
      {"[device cam1]\nca=@NOTES@\n", 0, "", 0, "holds no PEM certificate", "system"},
      {"[device cam1]\npin=" + std::string(kOtherFingerprint) + "\nca=@CA@\n", 1, "", 0, "", "pin"},
      {"[device cam1]\nkeepalive=10\n", 0, "", 10, "", "system"},
      {"[device cam1]\nkeepalive=99\n", 0, "", 60, "", "system"},
      {"[device cam1]\nkeepalive=-5\n", 0, "", 0, "", "system"},
      {"[device cam1]\nkeepalive=soon\n", 0, "", 0, "", "system"},
      {"[device cam2]\nkeepalive=10\n", 0, "", 0, "", "system"},
  };
  for (Case& c : cases) {
    for (const auto& [mark, file] :
         {std::pair{"@MISSING@", "missing.pem"}, std::pair{"@CA@", "ca.pem"},
          std::pair{"@NOTES@", "notes.txt"}}) {
      if (const size_t at = c.text.find(mark); at != std::string::npos) {
        c.text.replace(at, std::string_view(mark).size(), folder_.File(file));
      }
    }
    const DeviceSection section = Read(c.text);
    EXPECT_EQ(section.policy.pins.size(), c.pins) << c.text;
    EXPECT_EQ(section.policy.ca_file, c.ca_file.empty() ? "" : folder_.File(c.ca_file)) << c.text;
    EXPECT_EQ(section.policy.keep_alive_seconds, c.keep_alive) << c.text;
    EXPECT_EQ(TrustModeOf(section.policy), c.trust) << c.text;
    if (c.problem.empty()) {
      EXPECT_THAT(section.problems, ::testing::IsEmpty()) << c.text;
    } else {
      ASSERT_EQ(section.problems.size(), 1u) << c.text;
      EXPECT_THAT(section.problems[0], HasSubstr(c.problem));
    }
  }
}

// The ca file is read only as a regular file of at most 1 MiB: a typo that
// names a device node, a pipe or a folder is a finding, not a hang or a
// flood. A name with accented letters (in the settings' code page) is the
// file of that name.
TEST_F(DeviceSectionTest, TheCaFileIsReadOnlyAsARegularFileOfAtMostOneMiB) {
  folder_.Write("big.pem", "-----BEGIN CERTIFICATE-----\n" + std::string(1 << 20, 'A'));
  std::vector<std::pair<std::string, std::string>> cases = {
      {folder_.File(""), "is not a regular file"},
      {folder_.File("big.pem"), "is larger than 1 MiB"},
  };
#ifndef _WIN32
  ASSERT_EQ(mkfifo(folder_.File("pipe").c_str(), 0600), 0);
  cases.push_back({folder_.File("pipe"), "is not a regular file"});
  cases.push_back({"/dev/zero", "is not a regular file"});
#endif
  for (const auto& [path, problem] : cases) {
    const DeviceSection section = Read("[device cam1]\nca=" + path + "\n");
    EXPECT_EQ(section.policy.ca_file, "") << path;
    ASSERT_EQ(section.problems.size(), 1u) << path;
    EXPECT_EQ(section.problems[0], "[device cam1] ca: '" + path + "' " + problem);
  }

  // The folder's path is ASCII; the name is "câmera.pem", made as systems
  // name files (UTF-8) and written in the settings in their code page.
  const std::string accented_file = folder_.File("") + "c\xC3\xA2mera.pem";
  std::ofstream(fs::path(std::u8string(accented_file.begin(), accented_file.end())),
                std::ios::binary)
      << "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  const DeviceSection accented = Read("[device cam1]\nca=" + folder_.File("") + "c\xE2mera.pem\n");
  EXPECT_THAT(accented.problems, ::testing::IsEmpty());
  EXPECT_EQ(accented.policy.ca_file, accented_file);
}

// A device's section is found as its name is: with the letters of the code
// page in either case ("[device CÂMERA]" is the section of "câmera").
TEST_F(DeviceSectionTest, SectionsMatchTheirDeviceAsDeviceNamesMatch) {
  folder_.Write("settings.ini",
                "[devices]\nc\xE2mera=https://127.0.0.1\n[device C\xC2MERA]\n"
                "keepalive=7\n");
  DeviceTable devices;
  const platform::IniFile settings(folder_.File("settings.ini"));
  devices.Load(settings);
  EXPECT_THAT(devices.LoadSections(settings), ::testing::IsEmpty());
  const DeviceSection* section = devices.SectionOf("c\xE2mera");
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(section->policy.keep_alive_seconds, 7);
}

TEST_F(DeviceSectionTest, PinIsReadWhateverItsCaseAndSeparators) {
  const DeviceSection section = Read("[device cam1]\npin=" + std::string(kFingerprint) + "\n");
  ASSERT_EQ(section.policy.pins.size(), 1u);
  EXPECT_EQ(platform::FingerprintText(section.policy.pins[0]),
            "4F:1A:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:"
            "AA:BB:CC:9C");
}

// A device whose section is wrong is answered 502 with what is wrong, and
// nothing is sent to it; the others are relayed with their own policy.
TEST_F(DeviceSectionTest, DeviceWithAWrongSectionIsAnsweredAtOnce) {
  DeviceTable devices;
  devices.Add("cam1=https://127.0.0.1");
  devices.Add("cam2=https://127.0.0.2");
  devices.SetSection("CAM1", Read("[device cam1]\npin=1234\n"));
  devices.SetSection("cam2", Read("[device cam1]\nkeepalive=5\n"));
  const RelayDecision wrong =
      ReadRelayMessage(R"({"requestId":"7","deviceId":"cam1","targetUrl":"x"})", devices, 100);
  ASSERT_TRUE(std::holds_alternative<AnswerAtOnce>(wrong));
  EXPECT_EQ(std::get<AnswerAtOnce>(wrong).reply.status, 502);
  EXPECT_EQ(std::get<AnswerAtOnce>(wrong).reply.body,
            "Device cam1 cannot be asked: [device cam1] pin: '1234' is not a SHA-256 fingerprint "
            "(64 hex digits)");
  const RelayDecision right =
      ReadRelayMessage(R"({"requestId":"8","deviceId":"CAM2","targetUrl":"x"})", devices, 100);
  ASSERT_TRUE(std::holds_alternative<RelayJob>(right));
  EXPECT_EQ(std::get<RelayJob>(right).request.device, "cam2");
  EXPECT_EQ(std::get<RelayJob>(right).request.connection.keep_alive_seconds, 5);
}

}  // namespace
}  // namespace halvern::app
