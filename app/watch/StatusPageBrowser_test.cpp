// The status page for people as a person's browser shows it: the program
// HalvernClient runs headless with its page on a free loopback port, against
// a real server on port 7001 and real devices (one failing, one with a hostile
// name), and Debian's Chromium loads "/" headless. The test reads the DOM
// Chromium built (--dump-dom) and keeps screenshots at a laptop's and a
// phone's size in the build tree's artifacts/status-page/ folder for people
// to look at. Skipped where Chromium is not installed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/testing/BridgeServer.h"
#include "app/testing/SettingsFolder.h"
#include "platform/http/testing/HttpPeer.h"
#include "testing/PeerProcess.h"

namespace halvern::app::watch {
namespace {

using namespace std::chrono_literals;
using halvern::testing::PeerProcess;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr auto kWait = 60s;
constexpr const char* kChromium = "/usr/bin/chromium";

// A device name no settings file should hold, in the file's UTF-8: markup,
// both quotes, an ampersand and letters outside ASCII ("Câmera", "é").
const std::string kHostileName =
    "<script>alert(\"x\")</script> C\xC3\xA2mera 'n\xC2\xBA 1' & \xC3\xA9";
// The same as the DOM's serialisation writes it as text.
const std::string kHostileText =
    "&lt;script&gt;alert(\"x\")&lt;/script&gt; C\xC3\xA2mera 'n\xC2\xBA 1' &amp; \xC3\xA9";

class StatusPageBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kChromium)) GTEST_SKIP() << "chromium is not installed";
    if (app::testing::ServerPortTaken()) GTEST_SKIP() << "port 7001 is taken by another program";
    std::filesystem::copy_file(HALVERN_PROGRAM, folder_.File("HalvernClient"));
    std::filesystem::create_directories(HALVERN_ARTIFACTS_DIR);
  }

  // Starts the bridge headless on `devices` (ini lines) with its status page
  // and waits until its link is up.
  void StartBridge(const std::string& devices) {
    folder_.Write("HalvernClient.ini", "[devices]\n" + devices +
                                           "[server]\naddress=127.0.0.1\nactive=1\n"
                                           "[status]\nlisten=127.0.0.1:0\n");
    bridge_ = std::make_unique<PeerProcess>(
        std::vector<std::string>{folder_.File("HalvernClient"), "--headless"}, 0ms,
        PeerProcess::Announces::kNothing);
    static const std::regex kListening(R"(status listening address=127\.0\.0\.1 port=(\d+)$)");
    std::smatch port;
    const std::string line = AwaitLine("status listening");
    ASSERT_TRUE(std::regex_search(line, port, kListening)) << line;
    page_ = "http://127.0.0.1:" + std::string(port[1]) + "/";
    ASSERT_THAT(AwaitLine("link connected"), HasSubstr("link connected"));
  }

  std::string AwaitLine(const std::string& text) {
    while (auto line = bridge_->ReadLine(kWait)) {
      if (line->find(text) != std::string::npos) return *line;
    }
    return {};
  }

  // Sends one request for `device` (JSON text) and waits for its reply.
  void Ask(PeerProcess& server, const std::string& device_json, const std::string& target) {
    server.WriteLine(R"(SEND {"requestId":")" + std::to_string(++requests_) + R"(","deviceId":)" +
                     device_json + R"(,"targetUrl":")" + target + R"("})");
    while (auto line = server.ReadLine(kWait)) {
      if (line->starts_with("REPLY ")) return;
    }
    ADD_FAILURE() << "no reply for " << device_json;
  }

  // Chromium, headless, with a profile of its own in the test's folder, on
  // the page; `more` says what to do with it. Its standard output, whole.
  std::string Chromium(const std::vector<std::string>& more) {
    std::vector<std::string> argv = {kChromium,
                                     "--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--disable-dev-shm-usage",
                                     "--hide-scrollbars",
                                     "--user-data-dir=" + folder_.File("chromium-profile")};
    argv.insert(argv.end(), more.begin(), more.end());
    argv.push_back(page_);
    PeerProcess chromium(argv, 0ms, PeerProcess::Announces::kNothing);
    std::string out;
    while (auto line = chromium.ReadLine(kWait)) out += *line + "\n";
    EXPECT_EQ(chromium.Wait(kWait), 0) << "chromium did not end well";
    return out;
  }

  std::string Screenshot(int width, int height) {
    const std::string file = std::string(HALVERN_ARTIFACTS_DIR) + "/status-page-" +
                             std::to_string(width) + "x" + std::to_string(height) + ".png";
    std::filesystem::remove(file);
    Chromium({"--window-size=" + std::to_string(width) + "," + std::to_string(height),
              "--screenshot=" + file});
    return file;
  }

  app::testing::SettingsFolder folder_;
  std::unique_ptr<PeerProcess> bridge_;
  std::string page_;
  int requests_ = 0;
};

// The row of the device whose first cell is `name_html`, as Chromium
// serialises it; "" when there is none.
std::string RowOf(const std::string& dom, const std::string& name_html) {
  const size_t cell = dom.find("<td>" + name_html + "</td>");
  if (cell == std::string::npos) return {};
  const size_t start = dom.rfind("<tr", cell);
  return dom.substr(start, dom.find("</tr>", cell) - start);
}

TEST_F(StatusPageBrowserTest, BrowserShowsLinkDevicesAndFailureAsText) {
  platform::testing::HttpPeer device;
  ASSERT_NE(device.Port(), 0);
  auto server = app::testing::StartBridgeServer();
  StartBridge("cam1=" + device.Url("") + "\nlock2=http://127.0.0.1:1\n" + kHostileName + "=" +
              device.UrlWith("admin:s3cret", "") + "\n");
  Ask(*server, R"("cam1")", "status/200/ok");
  Ask(*server, R"("cam1")", "slow/0.2");
  Ask(*server, R"("lock2")", "open");
  Ask(*server, R"("<script>alert(\"x\")</script> C\u00e2mera 'n\u00ba 1' & \u00e9")",
      "status/500/no");

  const std::string dom = Chromium({"--dump-dom"});
  ASSERT_THAT(dom, HasSubstr("</html>"));
  // The link, as the window says it.
  EXPECT_THAT(dom, HasSubstr("<title>Halvern \xE2\x80\x94 on</title>"));
  EXPECT_THAT(dom, HasSubstr("Servidor"));
  EXPECT_THAT(dom, HasSubstr("ws://127.0.0.1:7001"));
  // Every device has its row, with its counts.
  const std::string cam1 = RowOf(dom, "cam1");
  EXPECT_THAT(cam1, HasSubstr("<td>" + device.Url("") +
                              "</td><td></td><td></td><td>2</td><td>0</td><td>200"));
  const std::string lock2 = RowOf(dom, "lock2");
  EXPECT_THAT(lock2, ::testing::StartsWith("<tr class=\"bad\">"));
  EXPECT_THAT(lock2, HasSubstr("<td>1</td><td>1</td><td>502"));
  // The failing device's error: the bridge's reason, not a dash.
  EXPECT_THAT(lock2, ::testing::MatchesRegex(".*<td>[^<]{6,}</td>$")) << lock2;
  // The hostile name is text, its password masked; no script came of it.
  const std::string hostile = RowOf(dom, kHostileText);
  EXPECT_THAT(hostile, HasSubstr("admin:***@127.0.0.1"));
  EXPECT_THAT(hostile, HasSubstr("<td>HTTP 500</td>"));
  EXPECT_THAT(dom, Not(HasSubstr("<script")));
  EXPECT_THAT(dom, Not(HasSubstr("s3cret")));

  for (const auto& [width, height] : {std::pair{1280, 800}, std::pair{390, 844}}) {
    const std::string file = Screenshot(width, height);
    EXPECT_TRUE(std::filesystem::exists(file)) << file;
    EXPECT_GT(std::filesystem::file_size(file), 1000u) << file;
  }
}

}  // namespace
}  // namespace halvern::app::watch
