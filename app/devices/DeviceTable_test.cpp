#include "app/devices/DeviceTable.h"

#include <gtest/gtest.h>

#include "app/relay/RelayWatch.h"

namespace halvern::app {
namespace {

DeviceTable Table(std::initializer_list<const char*> lines) {
  DeviceTable table;
  for (const char* line : lines) table.Add(line);
  return table;
}

TEST(DeviceTableTest, LookupIgnoresCaseTakesTheFirstMatchAndComparesWholeNames) {
  const DeviceTable table = Table({"cam1=http://a", "B=http://b/", "b=http://second",
                                   "port\xE3o=http://gate", "q=http://x/?k=v=w", "bare"});
  struct Case {
    const char* name;
    const char* base_url;
  } cases[] = {
      {"CAM1", "http://a"},
      {"b", "http://b/"},
      {"PORT\xC3O", "http://gate"},
      {"q", "http://x/?k=v=w"},
      {" cam1", ""},
      {"cam", ""},
      {"bare", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(table.BaseUrlOf(c.name), c.base_url) << c.name;
}

TEST(DeviceTableTest, NamesKeepTableOrderAndDuplicates) {
  const DeviceTable table = Table({"a=http://1", "B=http://2", "c=", "a=http://1"});
  EXPECT_EQ(table.Names(), (std::vector<std::string>{"a", "B", "c", "a"}));
}

// A password in a base URL is masked wherever the table is shown; lookups
// still give the URL as the file holds it.
TEST(DeviceTableTest, ShownLinesMaskPasswordsAndLookupsKeepThem) {
  const DeviceTable table =
      Table({"cam1=http://admin:secret@192.168.1.20", "lock=http://admin@10.0.0.2/api",
             "gate=http://10.0.0.3/a@b:c", "bare", "door=http://u:p@ss@h:81/x"});
  EXPECT_EQ(table.ShownLines(),
            (std::vector<std::string>{"cam1=http://admin:***@192.168.1.20",
                                      "lock=http://admin@10.0.0.2/api",
                                      "gate=http://10.0.0.3/a@b:c", "bare",
                                      "door=http://u:***@h:81/x"}));
  EXPECT_EQ(table.BaseUrlOf("CAM1"), "http://admin:secret@192.168.1.20");
}

// The index answers as the ordered search through the lines would.
TEST(DeviceTableTest, ALargeTableFindsEveryNameAndTheFirstOfTwins) {
  DeviceTable table;
  for (int i = 0; i < 10000; ++i) table.Add("Cam" + std::to_string(i) + "=http://h/" + std::to_string(i));
  table.Add("CAM17=http://second");
  EXPECT_EQ(table.BaseUrlOf("cam0"), "http://h/0");
  EXPECT_EQ(table.BaseUrlOf("cAm9999"), "http://h/9999");
  EXPECT_EQ(table.BaseUrlOf("cam17"), "http://h/17");
  EXPECT_EQ(table.BaseUrlOf("cam10000"), "");
  table.Clear();
  EXPECT_EQ(table.BaseUrlOf("cam0"), "");
  EXPECT_EQ(table.Count(), 0u);
}

// What the status page is told of each device: the trust mode of an https
// device and any keep-alive, from the device's own section; nothing else.
TEST(DeviceTableTest, WatchedDevicesCarryTheTrustOfHttpsDevicesAndTheirKeepAlive) {
  DeviceTable table = Table({"nvr=https://nvr.site.lan", "cam=https://cam", "lock=http://admin:pw@lock"});
  DeviceSection ca;
  ca.present = true;
  ca.policy.ca_file = "/etc/halvern/site-ca.pem";
  ca.policy.keep_alive_seconds = 10;
  table.SetSection("NVR", ca);
  DeviceSection kept;
  kept.present = true;
  kept.policy.keep_alive_seconds = 5;
  table.SetSection("lock", kept);
  const std::vector<watch::DeviceFacts> facts = WatchedDevices(table);
  ASSERT_EQ(facts.size(), 3u);
  EXPECT_EQ(facts[0].trust, "ca");
  EXPECT_EQ(facts[0].keep_alive, "10 s");
  EXPECT_EQ(facts[1].trust, "system");
  EXPECT_EQ(facts[1].keep_alive, "");
  EXPECT_EQ(facts[2].base_url, "http://admin:***@lock");
  EXPECT_EQ(facts[2].trust, "");
  EXPECT_EQ(facts[2].keep_alive, "5 s");
}

}  // namespace
}  // namespace halvern::app
