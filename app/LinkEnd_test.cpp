// The end of a link as the server and the devices see it. From the moment the
// bridge decides to end a link, nothing of that link reaches a device: not a
// request the server sends after the bridge's close frame, not one still
// waiting for its device; and nothing but the end of the connection follows
// the close frame.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/relay/ReplyFrame.h"
#include "app/testing/BridgeServer.h"
#include "app/testing/BridgeTest.h"
#include "testing/PeerProcess.h"

namespace halvern::app {
namespace {

using namespace std::chrono_literals;
using halvern::testing::PeerProcess;
using testing::AwaitLine;
using testing::kLineWait;

// A request message for `device`; with content, it is a POST.
std::string Request(const std::string& id, const std::string& device, const std::string& target,
                    const std::string& content = "") {
  return R"({"requestId":")" + id + R"(","deviceId":")" + device + R"(","targetUrl":")" + target +
         R"(","content":")" + content + R"("})";
}

// How the bridge decides to end the link.
enum class Ending {
  kWindowClosed,  // the program's end: the window closes (SIGTERM does the same)
  kUnchecked,     // "Ativo" unchecked
  kRefusal,       // a message that may not be relayed (1008)
};

struct EndCase {
  const char* name;
  Ending ending;
  const char* close_status;  // the close frame's, as the server reports it
};

class LinkEndTest : public ::testing::TestWithParam<EndCase> {
 protected:
  void SetUp() override {
    server_ = std::make_unique<PeerProcess>(PeerProcess::Python("app/testing/closing_server.py"));
    devices_ = testing::StartHeldDevice();
    // Two doors on one test device: "door" busy with a held request, "gate"
    // free, so that a request for it would be relayed at once.
    const std::string base = testing::BaseUrlOf(*devices_);
    folder_.Write("HalvernClient.ini", "[devices]\ndoor=" + base + "\ngate=" + base +
                                           "\n[server]\naddress=ws://127.0.0.1:" +
                                           std::to_string(server_->Port()) + "\nactive=1\n");
    form_ = &testing::OpenWindow(application_, folder_.File("HalvernClient.ini"));
    testing::Tick(*form_);  // the watchdog's first attempt
  }

  void End(Ending ending) {
    switch (ending) {
      case Ending::kWindowClosed:
        application_.DestroyMainForm();
        break;
      case Ending::kUnchecked:
        form_->CheckBox1.SetChecked(false);
        break;
      case Ending::kRefusal:
        server_->WriteLine("SEND " + Request("9", "door", "../above-the-base"));
        break;
    }
  }

  // The server's next line, serving the bridge's main thread meanwhile.
  std::string NextServerLine() { return AwaitLine(*server_, ""); }

  std::unique_ptr<PeerProcess> server_;
  std::unique_ptr<PeerProcess> devices_;
  testing::SettingsFolder folder_;
  std::ostringstream out_;
  platform::HeadlessApplication application_{out_, out_};
  TForm2* form_ = nullptr;
};

TEST_P(LinkEndTest, NothingOfTheLinkReachesTheDoorOrTheServerOnceTheCloseFrameIsDecided) {
  EXPECT_EQ(AwaitLine(*server_, "OPEN "), "/?devices=door,gate");
  // The link works: a request is relayed and answered.
  server_->WriteLine("SEND " + Request("1", "gate", "ping"));
  EXPECT_EQ(AwaitLine(*server_, "REPLY "), ReplyFrame("1", 200, "/ping"));
  // A request holds the door; an "open" waits behind it on the same link.
  server_->WriteLine("SEND " + Request("2", "door", "hold/a"));
  EXPECT_EQ(devices_->ReadLine(kLineWait), "HELD a");
  server_->WriteLine("SEND " + Request("3", "door", "open", "MQ=="));
  // A server that has not seen the close frame yet opens the free gate.
  server_->WriteLine("ONCLOSE " + Request("4", "gate", "open", "MQ=="));

  End(GetParam().ending);
  EXPECT_EQ(NextServerLine(), std::string("CLOSE ") + GetParam().close_status);
  EXPECT_EQ(NextServerLine(), "EOF") << "a frame followed the close frame";

  // The held request may finish now; neither "open" is ever sent.
  devices_->WriteLine("RELEASE *");
  if (application_.MainForm()) application_.DestroyMainForm();
  EXPECT_EQ(devices_->ReadLine(1s), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, LinkEndTest,
    ::testing::Values(EndCase{"WindowClosed", Ending::kWindowClosed, "1001"},
                      EndCase{"Unchecked", Ending::kUnchecked, "1000"},
                      EndCase{"Refusal", Ending::kRefusal, "1008"}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvern::app
