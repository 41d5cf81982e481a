#include "app/watch/StatusPage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace halvern::app::watch {
namespace {

using std::chrono::milliseconds;
using ::testing::HasSubstr;
using ::testing::Not;

PageFacts Facts(size_t devices) {
  PageFacts facts;
  facts.now = std::chrono::system_clock::now();
  facts.link.since = facts.now;
  facts.server_address = "10.0.0.5";
  facts.program = {"1.2.3", facts.now, "/etc/halvern/HalvernClient.ini", 12u << 20};
  for (size_t i = 0; i < devices; ++i) {
    DeviceState device;
    device.facts = {"cam-" + std::to_string(i),
                    "http://admin:***@192.168.10." + std::to_string(i) + "/", "", ""};
    device.requests = 12345;
    device.errors = 12;
    device.last_status = 200;
    device.last_at = facts.now;
    device.median = milliseconds(12);
    device.slowest = milliseconds(1500);
    facts.devices.push_back(device);
  }
  return facts;
}

// 100 devices, every one failing, with names, URLs and errors as long as
// real ones get, fit in 32 KiB.
TEST(StatusPageTest, HundredFailingDevicesFitIn32KiB) {
  PageFacts facts = Facts(100);
  for (DeviceState& device : facts.devices) {
    device.facts.name = "Camera entrada norte " + device.facts.name;
    device.facts.base_url =
        "https://operador:***@camera-" + device.facts.name.substr(21) + ".site.example:8443/";
    device.last_status = 502;
    device.last_error =
        "Failed to connect to camera-12.site.example port 8443 after 3004 ms: Connection timed out";
  }
  facts.link.last_error = facts.devices[0].last_error;
  const std::string page = StatusPageHtml(facts);
  ::testing::Test::RecordProperty("page_bytes", static_cast<int>(page.size()));
  EXPECT_LT(page.size(), 32u * 1024) << page.size();
  EXPECT_THAT(page, HasSubstr("cam-99"));
}

// Texts longer than a cell should hold are cut, and say so.
TEST(StatusPageTest, LongTextsAreCut) {
  PageFacts facts = Facts(1);
  facts.devices[0].facts.name = std::string(2000, 'n');
  facts.devices[0].facts.base_url = "http://h/" + std::string(2000, 'u');
  facts.devices[0].last_error = std::string(2000, 'e');
  const std::string page = StatusPageHtml(facts);
  EXPECT_THAT(page, HasSubstr("<td>" + std::string(48, 'n') + "\xE2\x80\xA6<td>"));
  EXPECT_THAT(page, Not(HasSubstr(std::string(49, 'n'))));
  EXPECT_THAT(page, Not(HasSubstr(std::string(81, 'u'))));
  EXPECT_THAT(page, Not(HasSubstr(std::string(121, 'e'))));
}

TEST(StatusPageTest, RefreshesItselfAndLoadsNothingFromElsewhere) {
  const std::string page = StatusPageHtml(Facts(2));
  EXPECT_THAT(page, HasSubstr("<meta http-equiv=refresh content=5>"));
  EXPECT_THAT(page, HasSubstr("default-src 'none'"));
  for (const char* outside : {"<script", "<link", "<img", "src=", "href=", "url(", "@import"}) {
    EXPECT_THAT(page, Not(HasSubstr(outside))) << outside;
  }
}

TEST(StatusPageTest, ShowsTheLinkTheDevicesAndTheProgram) {
  PageFacts facts = Facts(2);
  facts.link.last_error = "Connection refused";
  facts.link.next_attempt = facts.now + std::chrono::seconds(5);
  facts.devices[1].last_error = "HTTP 500";
  facts.devices[1].last_status = 500;
  const std::string page = StatusPageHtml(facts);
  for (const char* shown :
       {"Servidor", "Dispositivos", "Programa", "10.0.0.5", "<td>cam-0<td>",
        "<td>http://admin:***@192.168.10.1/<td>", "<td>12 ms<td>1.5 s<td>", "<tr class=bad>",
        "HTTP 500", "Connection refused", "(5 s)", "1.2.3", "/etc/halvern/HalvernClient.ini",
        "12.0 MiB", "<title>Halvern \xE2\x80\x94 off</title>"}) {
    EXPECT_THAT(page, HasSubstr(shown)) << shown;
  }
}

// Every text that comes from settings, devices or the server is escaped.
TEST(StatusPageTest, HostileTextsStayText) {
  PageFacts facts = Facts(1);
  facts.devices[0].facts.name = "<script>alert(\"x\")</script>";
  facts.devices[0].facts.base_url = "http://x/\"><b>";
  facts.devices[0].facts.trust = "<i>";
  facts.devices[0].last_error = "</td><script>";
  facts.link.last_error = "<b>'";
  facts.server_address = "<u>";
  facts.program.settings_path = "/tmp/<s>/a.ini";
  const std::string page = StatusPageHtml(facts);
  for (const char* raw : {"<script", "<b>", "<i>", "<u>", "<s>", "http://x/\""}) {
    EXPECT_THAT(page, Not(HasSubstr(raw))) << raw;
  }
  EXPECT_THAT(page, HasSubstr("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;"));
}

}  // namespace
}  // namespace halvern::app::watch
