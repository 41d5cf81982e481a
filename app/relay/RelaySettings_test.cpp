/*
 * Checks how the relay settings are read, by way of a real ini file: each case is written to a
 * temporary file, read back through RelaySettings::Read and compared on all three values. One test
 * covers numbers inside and outside their bounds, the other covers text that is no number.
 */
#include "app/relay/RelaySettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace halvern::app {
namespace {

// Reads `section_text` as the [relay] section of a settings file of its own.
RelaySettings ReadRelay(const std::string& section_text) {
  // The running test's name is part of the path, so the two tests use different files. The cases
  // of one test share a path and must run one after another.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("relay-settings-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
       "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".ini");
  // The unnamed stream is closed at the end of this statement, so the text is in the file before
  // it is read.
  std::ofstream(path) << "[relay]\n" << section_text << "\n";
  RelaySettings relay = RelaySettings::Read(platform::IniFile(path.string()));
  std::filesystem::remove(path);
  return relay;
}

constexpr size_t kMiB = size_t{1} << 20;

struct BoundCase {
  std::string text;
  int parallel;
  size_t max_body;
  size_t max_waiting_bytes;
};

// Every value is checked against its bounds alike, whatever its length: a
// number beyond 32 bits is out of range like any other.
TEST(RelaySettingsTest, EveryValueOutOfRangeTakesTheNearestBound) {
  // A key left out of the text is expected at its default. 2147483647 still fits 32 bits and is
  // clamped by its value; 2147483648 does not, and takes the bound on its sign's side.
  const BoundCase cases[] = {
      {"", 8, 32 * kMiB, 64 * kMiB},
      {"parallel=0\nmax_body=0\nmax_waiting_bytes=0", 1, 1, 1 * kMiB},
      {"parallel=-5\nmax_body=-1\nmax_waiting_bytes=-1", 1, 1, 1 * kMiB},
      {"parallel=65\nmax_body=268435457\nmax_waiting_bytes=1073741825", 64, 256 * kMiB, 1024 * kMiB},
      {"max_body=2147483647", 8, 256 * kMiB, 64 * kMiB},
      {"max_body=2147483648\nmax_waiting_bytes=4294967296", 8, 256 * kMiB, 1024 * kMiB},
      {"parallel=99999999999999999999\nmax_body=99999999999999999999999", 64, 256 * kMiB, 64 * kMiB},
      {"max_body=-99999999999\nmax_waiting_bytes=-99999999999", 8, 1, 1 * kMiB},
      {"parallel=3\nmax_body=4096\nmax_waiting_bytes=2097152", 3, 4096, 2 * kMiB},
      {"max_waiting_bytes=$200000", 8, 32 * kMiB, 2 * kMiB},
  };
  for (const BoundCase& c : cases) {
    const RelaySettings relay = ReadRelay(c.text);
    // The case's text goes with the failure message, since the loop alone would not show which
    // case failed.
    EXPECT_EQ(relay.parallel, c.parallel) << c.text;
    EXPECT_EQ(relay.max_body, c.max_body) << c.text;
    EXPECT_EQ(relay.max_waiting_bytes, c.max_waiting_bytes) << c.text;
  }
}

TEST(RelaySettingsTest, AValueThatIsNoNumberTakesTheDefault) {
  // None of these is a number as a whole: "12a" only begins like one, "+" has no digits after its
  // sign, and "--5" has a second sign where a digit must be.
  for (const std::string text : {"x", "12a", "1 000", "--5", "+", "true", "0x"}) {
    const RelaySettings relay = ReadRelay("parallel=" + text + "\nmax_body=" + text +
                                          "\nmax_waiting_bytes=" + text);
    EXPECT_EQ(relay.parallel, RelaySettings::kDefaultParallel) << text;
    EXPECT_EQ(relay.max_body, RelaySettings::kDefaultMaxBody) << text;
    EXPECT_EQ(relay.max_waiting_bytes, RelaySettings::kDefaultMaxWaitingBytes) << text;
  }
}

}  // namespace
}  // namespace halvern::app
