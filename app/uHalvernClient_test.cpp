#include "app/uHalvernClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "app/testing/BridgeTest.h"
#include "app/testing/SilentListener.h"
#include "platform/http/testing/ConnectionPeer.h"
#include "platform/http/testing/HttpPeer.h"
#include "platform/thread/MainThread.h"
#include "platform/toolkit/controls/Color.h"

namespace halvern::app {
namespace {

using namespace std::chrono_literals;
using testing::AwaitLine;
using testing::AwaitOutcome;
using testing::kLineWait;
using testing::kReconnected;
using testing::NextLine;
using testing::Reconnection;
using testing::ReplyOf;
using testing::RunWhile;
using testing::Tick;

class Form2Test : public testing::BridgeTest {};

// --- Settings ---------------------------------------------------------------

TEST_F(Form2Test, WithoutSettingsFileTheBridgeStartsStoppedAndWritesTheFileAtExit) {
  TForm2& form = Create("");
  EXPECT_TRUE(form.Memo1.Lines().empty());
  EXPECT_EQ(form.Edit1.Text(), "");
  EXPECT_FALSE(form.CheckBox1.Checked());
  EXPECT_FALSE(form.Timer1.Enabled());
  EXPECT_EQ(form.Label1.Caption(), "off");
  application_.DestroyMainForm();
  EXPECT_EQ(Settings(), "[server]\naddress=\nactive=0\n");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(Form2Test, TheBoxStaysCheckedOnlyForAnActiveSettingWithAnAddress) {
  struct Case {
    const char* server;
    bool checked;
    const char* saved_active;
  } cases[] = {
      {"address=10.0.0.5\nactive=1\n", true, "1"},  {"address=10.0.0.5\nactive=0x10\n", true, "1"},
      {"address=10.0.0.5\nactive=$1\n", true, "1"}, {"address=10.0.0.5\nactive=-3\n", true, "1"},
      {"address=10.0.0.5\nactive=0\n", false, "0"}, {"address=10.0.0.5\nactive=true\n", false, "0"},
      {"address=10.0.0.5\nactive=\n", false, "0"},  {"address=10.0.0.5\n", false, "0"},
      {"address=\nactive=1\n", false, "0"},         {"active=1\n", false, "0"},
  };
  for (const Case& c : cases) {
    testing::SettingsWindow window(std::string("[server]\n") + c.server);
    EXPECT_EQ(window.Form().CheckBox1.Checked(), c.checked) << c.server;
    EXPECT_EQ(window.Form().Timer1.Enabled(), c.checked) << c.server;
    EXPECT_NE(window.CloseAndReadSettings().find(std::string("active=") + c.saved_active + "\n"),
              std::string::npos)
        << c.server;
  }
}

TEST_F(Form2Test, DevicesKeepFileOrderInTableWindowAndUrl) {
  TForm2& form = Create(
      "[devices]\na=http://10.0.0.7\nB=http://10.0.0.8:8080/\nc=\n"
      "[server]\naddress=10.0.0.5\nactive=1\n");
  EXPECT_EQ(form.Memo1.Lines(),
            (std::vector<std::string>{"a=http://10.0.0.7", "B=http://10.0.0.8:8080/", "c="}));
  EXPECT_EQ(form.ServerUrl(), "ws://10.0.0.5:7001?devices=a,B,c");
  EXPECT_EQ(form.FDevices->BaseUrlOf("b"), "http://10.0.0.8:8080/");
  EXPECT_EQ(form.Edit1.Text(), "10.0.0.5");
}

TEST_F(Form2Test, UrlNeedsAnAddressAndADevice) {
  struct Case {
    const char* ini;
    const char* url;
  } cases[] = {
      {"[devices]\ncam1=http://x\n[server]\naddress=10.0.0.5\n", "ws://10.0.0.5:7001?devices=cam1"},
      {"[devices]\ncam1=http://x\nlock2=http://y\n[server]\naddress=h\n",
       "ws://h:7001?devices=cam1,lock2"},
      {"[devices]\n[server]\naddress=10.0.0.5\n", ""},
      {"[devices]\ncam1=http://x\n[server]\naddress=\n", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::SettingsWindow(c.ini).Form().ServerUrl(), c.url) << c.ini;
  }
}

TEST_F(Form2Test, SavingKeepsEveryOtherLineOfTheFile) {
  const std::string ini =
      "; site 12\r\n[devices]\r\ncam1 = http://10.0.0.7\r\n\r\n[server]\r\naddress=10.0.0.5\r\n"
      "active=0\r\nnote=kept\r\n[other]\r\nx=1\r\n";
  TForm2& form = Create(ini);
  form.CheckBox1.SetChecked(true);  // no server: the attempt fails and is reported
  application_.DestroyMainForm();
  std::string expected = ini;
  expected.replace(expected.find("active=0"), 8, "active=1");
  EXPECT_EQ(Settings(), expected);
}

// An administrator's edit of "address" or "active" in the file while the
// bridge runs stays as the file has it, unless the window changed that key
// in this run; the other key is written from the window.
TEST_F(Form2Test, AnEditOfTheFileWhileRunningIsKeptUnlessTheWindowChangedThatKey) {
  const std::string ini = "[server]\naddress=10.0.0.5\nactive=0\n";
  struct Case {
    const char* name;
    std::string edited;  // the file as the administrator leaves it
    const char* typed;   // what the window's address becomes, if anything
    std::string saved;
  } cases[] = {
      {"address edited", "[server]\naddress=10.0.0.9\nactive=0\n", nullptr,
       "[server]\naddress=10.0.0.9\nactive=0\n"},
      {"address edited, and typed in the window", "[server]\naddress=10.0.0.9\nactive=0\n",
       "10.0.0.7", "[server]\naddress=10.0.0.7\nactive=0\n"},
      {"active edited", "[server]\naddress=10.0.0.5\nactive=1\n", nullptr,
       "[server]\naddress=10.0.0.5\nactive=1\n"},
      {"both edited, a key added", "[server]\naddress=site\nactive=yes\ntoken=t\n", nullptr,
       "[server]\naddress=site\nactive=yes\ntoken=t\n"},
  };
  for (const Case& c : cases) {
    TForm2& form = Create(ini);
    if (c.typed != nullptr) form.Edit1.SetText(c.typed);
    folder_.Write("HalvernClient.ini", c.edited);
    application_.DestroyMainForm();
    EXPECT_EQ(Settings(), c.saved) << c.name;
  }
}

// The administrator's file lives elsewhere, saved by a Windows editor as
// "Unicode" (UTF-16LE with a mark and CR LF); the settings path links to it.
TEST_F(Form2Test, ALinkedUtf16SettingsFileIsReadAndSavedInPlace) {
  const auto utf16 = [](std::u16string_view text) {
    std::string bytes = "\xFF\xFE";
    for (const char16_t unit : text)
      bytes += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    return bytes;
  };
  const std::u16string lines =
      u"[devices]\r\nc\u00E2m=http://admin:s3cret@10.0.0.7\r\n"
      u"[server]\r\naddress=10.0.0.5\r\nactive=1\r\n";
  folder_.Write("halvern-site.ini", utf16(lines));
  std::filesystem::create_symlink("halvern-site.ini", SettingsPath());
  TForm2& form = Create("");
  EXPECT_EQ(form.Memo1.Lines(), std::vector<std::string>{"c\xE2m=http://admin:***@10.0.0.7"});
  EXPECT_EQ(form.FDevices->BaseUrlOf("C\xC2M"), "http://admin:s3cret@10.0.0.7");
  EXPECT_EQ(form.Edit1.Text(), "10.0.0.5");
  form.CheckBox1.SetChecked(false);
  application_.DestroyMainForm();
  EXPECT_TRUE(std::filesystem::is_symlink(SettingsPath()));
  std::u16string saved = lines;
  saved.replace(saved.find(u"active=1"), 8, u"active=0");
  EXPECT_EQ(folder_.Read("halvern-site.ini"), utf16(saved));
}

TEST_F(Form2Test, ARefusedWriteIsReportedAndTheWindowStillCloses) {
  folder_.Write("blocker", "a file, not a folder");
  const std::string path = folder_.File("blocker/HalvernClient.ini");
  testing::OpenWindow(application_, path);
  application_.DestroyMainForm();
  EXPECT_EQ(application_.MainForm(), nullptr);
  EXPECT_EQ(err_.str(), "Unable to write to " + path + ": " + std::strerror(ENOTDIR) + "\n");
}

// --- Connection supervisor ---------------------------------------------------

constexpr const char* kActiveLoopbackSettings =
    "[devices]\ncam1=http://127.0.0.1:1\nlock2=http://127.0.0.1:1\n"
    "[server]\naddress=127.0.0.1\nactive=1\n";

TEST_F(Form2Test, FailedAttemptsWaitLongerUpToFifteenSecondsAndASuccessResets) {
  TForm2& form = Create(kActiveLoopbackSettings);  // nothing listens on 7001 yet
  form.FRetrySchedule = RetrySchedule(7);
  RetrySchedule spread(7);
  std::vector<int32_t> nominal;
  std::vector<uint32_t> intervals;
  std::vector<uint32_t> expected;
  for (int attempt = 0; attempt < 4; ++attempt) {
    Tick(form);
    nominal.push_back(form.FRetryDelay);
    intervals.push_back(form.Timer1.Interval());
    expected.push_back(spread.AfterFailure(static_cast<uint32_t>(form.FRetryDelay)));
  }
  EXPECT_EQ(nominal, (std::vector<int32_t>{5000, 10000, 15000, 15000}));
  EXPECT_EQ(intervals, expected);  // each spread by the schedule
  EXPECT_EQ(form.FRetryDelay, 15000);
  EXPECT_EQ(err_.str(), "");  // failures of ticks do not reach the error report

  auto server = testing::StartBridgeServer();
  Tick(form);
  EXPECT_EQ(AwaitLine(*server, "OPEN "), "/?devices=cam1,lock2");
  // Connected, the watchdog rests: an idle bridge does not wake for it.
  EXPECT_FALSE(form.Timer1.Enabled());
  EXPECT_EQ(form.FRetryDelay, 0);
  EXPECT_EQ(form.Label1.Caption(), "on");
  EXPECT_EQ(form.Shape1.BrushColor(), platform::clGreen);

  // While connected a tick only asks.
  form.Timer1Timer(&form.Timer1);
  EXPECT_FALSE(form.FClient->Connecting());
  EXPECT_EQ(form.FClient->URL, "ws://127.0.0.1:7001?devices=cam1,lock2");
  EXPECT_EQ(server->ReadLine(300ms), std::nullopt);

  // Unchecking stops the timer and closes; the indicator goes off.
  form.CheckBox1.SetChecked(false);
  EXPECT_FALSE(form.Timer1.Enabled());
  EXPECT_FALSE(form.FClient->Connected());
  EXPECT_EQ(form.Label1.Caption(), "off");
  EXPECT_EQ(form.Shape1.BrushColor(), platform::clMaroon);
  EXPECT_EQ(AwaitLine(*server, "CLOSED"), "");

  // Checking connects at once, without a tick.
  form.CheckBox1.SetChecked(true);
  EXPECT_TRUE(form.FClient->Connecting());
  AwaitOutcome(form);
  EXPECT_EQ(AwaitLine(*server, "OPEN "), "/?devices=cam1,lock2");
  EXPECT_EQ(form.Label1.Caption(), "on");
  EXPECT_FALSE(form.Timer1.Enabled());

  // The link's end starts the watchdog again, whose tick reconnects.
  server->WriteLine("DROP");
  EXPECT_TRUE(testing::ServeUntil([&] { return form.Timer1.Enabled(); }));
  Tick(form);
  EXPECT_EQ(AwaitLine(*server, "OPEN "), "/?devices=cam1,lock2");
  EXPECT_FALSE(form.Timer1.Enabled());
}

// Handshakes the server answers but refuses: each is retried with the
// growing delay, the indicator never shows "on", and the refusal is
// reported once with the server's status line, however often it repeats.
struct RefusalCase {
  const char* name;
  const char* command;  // to bridge_server.py
  const char* acknowledgement;
  const char* report;
};

void PrintTo(const RefusalCase& refusal, std::ostream* out) {
  *out << refusal.name;
}

class RefusedHandshakeTest : public Form2Test, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedHandshakeTest, IsRetriedWithTheGrowingDelayReportedOnceAndNeverOn) {
  const RefusalCase& c = GetParam();
  auto server = testing::StartBridgeServer(0);
  server->WriteLine(c.command);
  ASSERT_EQ(server->ReadLine(kLineWait), c.acknowledgement);
  TForm2& form = Create(kActiveLoopbackSettings);
  form.FServerPort = server->Port();
  form.Show();  // from here on the window writes each change of the indicator
  std::vector<uint32_t> intervals;
  for (int attempt = 0; attempt < 3; ++attempt) {
    Tick(form);
    EXPECT_EQ(AwaitLine(*server, "REJECTED"), "");
    EXPECT_FALSE(form.FClient->Connected());
    EXPECT_EQ(form.Label1.Caption(), "off");
    EXPECT_EQ(form.Shape1.BrushColor(), platform::clMaroon);
    intervals.push_back(form.Timer1.Interval());
  }
  EXPECT_EQ(intervals, (std::vector<uint32_t>{5000, 10000, 15000}));
  EXPECT_EQ(out_.str().find("Halvern: on"), std::string::npos) << out_.str();
  EXPECT_EQ(err_.str(), std::string(c.report) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RefusedHandshakeTest,
    ::testing::Values(
        RefusalCase{"Forbidden", "REJECT", "REJECTING",
                    "WebSocket handshake failed, the server answered \"HTTP/1.1 403 Forbidden\": "
                    "403 Forbidden"},
        RefusalCase{"SwitchingWithoutAccept", "ANSWER noaccept", "ANSWERING",
                    "WebSocket handshake failed, the server answered \"HTTP/1.1 101 Switching "
                    "Protocols\": Unexpected return key on Sec-WebSocket-Accept in handshake"},
        RefusalCase{"EndlessHeaderLines", "ANSWER flood", "ANSWERING",
                    "WebSocket handshake failed, the server answered \"HTTP/1.1 101 Switching "
                    "Protocols\": The WebSocket handshake answer exceeds 65536 bytes or 100 "
                    "lines"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Form2Test, CheckingTheBoxRestartsTheCountAndReportsItsOwnFailure) {
  TForm2& form = Create(kActiveLoopbackSettings);
  Tick(form);
  Tick(form);
  ASSERT_EQ(form.FRetryDelay, 10000);
  form.CheckBox1.SetChecked(false);
  form.CheckBox1.SetChecked(true);  // fails: goes to the error report
  AwaitOutcome(form);
  EXPECT_NE(err_.str(), "");
  EXPECT_TRUE(form.Timer1.Enabled());
  EXPECT_EQ(form.Timer1.Interval(), 1u);
  Tick(form);
  EXPECT_EQ(form.Timer1.Interval(), 5000u);
}

// A server that accepts the connection and never answers the handshake: the
// attempt waits on its own thread, and the window goes on meanwhile.
class StalledHandshakeTest : public Form2Test {
 protected:
  // The window, its attempt begun by a tick and stalled in the handshake.
  TForm2& CreateStalled() {
    TForm2& form = Create(kActiveLoopbackSettings);
    form.FServerPort = server_.Port();
    form.FClient->HandshakeTimeoutMs = 600000;  // only an abort ends the wait
    form.Show();
    form.Timer1Timer(&form.Timer1);
    EXPECT_TRUE(server_.AwaitConnection(kLineWait));
    EXPECT_TRUE(testing::ServeUntil([&] { return form.FClient->Connected(); }));
    return form;
  }

  testing::SilentListener server_;
};

TEST_F(StalledHandshakeTest, TicksDoNothingWhileTheAttemptRuns) {
  TForm2& form = CreateStalled();
  for (int tick = 0; tick < 3; ++tick) form.Timer1Timer(&form.Timer1);
  EXPECT_TRUE(form.FClient->Connecting());
  EXPECT_FALSE(server_.AwaitConnection(0ms));  // no second attempt
  EXPECT_EQ(form.Timer1.Interval(), 1u);
  EXPECT_EQ(form.Label1.Caption(), "off");
}

TEST_F(StalledHandshakeTest, UncheckingEndsTheAttemptAtOnceAndNothingFollows) {
  TForm2& form = CreateStalled();
  form.CheckBox1.SetChecked(false);
  EXPECT_FALSE(form.FClient->Connecting());
  EXPECT_FALSE(form.FClient->Connected());
  EXPECT_FALSE(form.Timer1.Enabled());
  EXPECT_EQ(form.Label1.Caption(), "off");
  // The attempt's thread has ended: no outcome is left to arrive.
  EXPECT_FALSE(platform::MainThread::ServePending());
  EXPECT_EQ(form.FRetryDelay, 0);
  EXPECT_EQ(out_.str().find("Halvern: on"), std::string::npos) << out_.str();
  EXPECT_EQ(err_.str(), "");
}

TEST_F(StalledHandshakeTest, ClosingTheWindowEndsTheAttemptAndSavesTheSettings) {
  CreateStalled();
  application_.DestroyMainForm();
  EXPECT_NE(Settings().find("active=1\n"), std::string::npos);
  EXPECT_EQ(err_.str(), "");
}

TEST_F(Form2Test, AServerThatAnswersAfterThreeSecondsStillConnects) {
  auto server = testing::StartBridgeServer(0);
  server->WriteLine("SLOW 3");
  ASSERT_EQ(server->ReadLine(kLineWait), "SLOWING");
  TForm2& form = Create(kActiveLoopbackSettings);
  form.FServerPort = server->Port();
  Tick(form);
  EXPECT_EQ(server->ReadLine(kLineWait), "OPEN /?devices=cam1,lock2");
  EXPECT_TRUE(form.FClient->Connected());
  EXPECT_FALSE(form.Timer1.Enabled());
  EXPECT_EQ(form.Label1.Caption(), "on");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(Form2Test, WithoutAddressOrDevicesNoAttemptIsMade) {
  for (const char* ini : {"[devices]\n[server]\naddress=127.0.0.1\nactive=1\n",
                          "[devices]\na=http://x\n[server]\naddress=\nactive=1\n"}) {
    testing::SettingsWindow window(ini);
    TForm2& form = window.Form();
    form.CheckBox1.SetChecked(true);
    form.Timer1Timer(&form.Timer1);
    EXPECT_EQ(form.FClient->URL, "") << ini;
    // It looks again now and then, for an address typed into the window.
    EXPECT_TRUE(form.Timer1.Enabled());
    EXPECT_EQ(form.Timer1.Interval(), TForm2::kIdleLookMs);
    EXPECT_EQ(form.FRetryDelay, 0);
    EXPECT_EQ(form.Label1.Caption(), "off");
  }
}

// --- The whole bridge in its message loop ------------------------------------

TEST_F(Form2Test, RelaysRequestsAndReconnectsAfterTheServerDropsTheConnection) {
  platform::testing::HttpPeer device;
  ASSERT_NE(device.Port(), 0);
  auto server = testing::StartBridgeServer();
  Create("[devices]\ncam1=" + device.Url("") + "\n[server]\naddress=127.0.0.1\nactive=1\n");

  std::vector<std::string> replies;
  std::vector<std::string> opened;
  RunWhile(application_, [&] {
    opened.push_back(NextLine(*server));
    server->WriteLine(R"(SEND {"requestId":"1","deviceId":"CAM1","targetUrl":"status/404/nope"})");
    server->WriteLine(R"(SEND {"requestId":"2","deviceId":"cam1","targetUrl":5})");
    server->WriteLine(R"(SEND {"requestId":"3","deviceId":"cam1","targetUrl":"x?a=b"})");
    for (int i = 0; i < 3; ++i) replies.push_back(NextLine(*server));
    // The watchdog reconnects (the server may see the new connection open
    // before the old one's end).
    server->WriteLine("DROP");
    EXPECT_EQ(Reconnection(*server), kReconnected);
    // A request for an unknown device is answered 404 and the link stays.
    server->WriteLine(R"(SEND {"requestId":"4","deviceId":"nobody"})");
    replies.push_back(NextLine(*server));
    // A message that is not a request gets no reply and costs the connection.
    server->WriteLine("SEND not json");
    EXPECT_EQ(Reconnection(*server), kReconnected);
    server->WriteLine(R"(SEND {"requestId":"5","deviceId":"cam1","content":"aGk="})");
    replies.push_back(NextLine(*server));
  });

  EXPECT_EQ(opened, std::vector<std::string>{"OPEN /?devices=cam1"});
  ASSERT_EQ(replies.size(), 5u);
  // "Invalid request id" is answered at once, whenever the device answers;
  // the device's replies keep the order of their requests.
  for (std::string& reply : replies) reply = ReplyOf(reply);
  const auto invalid =
      std::find(replies.begin(), replies.begin() + 3, "         2500Invalid request id");
  ASSERT_NE(invalid, replies.begin() + 3);
  replies.erase(invalid);
  EXPECT_EQ(replies, (std::vector<std::string>{"         1404nope", "         3200/x?a=b",
                                               "         4404Unknown device 'nobody'",
                                               "         5404no such route"}));
  EXPECT_NE(out_.str().find("Halvern: on\n"), std::string::npos);
  EXPECT_NE(out_.str().find("Halvern: off\n"), std::string::npos);
  application_.DestroyMainForm();
  EXPECT_NE(Settings().find("active=1\n"), std::string::npos);
}

// A device with keepalive is asked on one connection while the link is up;
// unchecking "Ativo" closes it, so the next request after checking again
// connects afresh.
TEST_F(Form2Test, UncheckingAtivoClosesTheConnectionsKeptToDevices) {
  platform::testing::ConnectionPeer device;
  ASSERT_NE(device.Port(), 0);
  auto server = testing::StartBridgeServer();
  TForm2& form =
      Create("[devices]\ncam1=" + device.Url("http://127.0.0.1", "") +
                 "\n[device CAM1]\nkeepalive=30\n[server]\naddress=127.0.0.1\nactive=1\n",
             HttpExchangeFactory());
  Tick(form);
  EXPECT_EQ(AwaitLine(*server, "OPEN "), "/?devices=cam1");
  const auto ask = [&](const std::string& id) {
    server->WriteLine(R"(SEND {"requestId":")" + id + R"(","deviceId":"cam1","targetUrl":")" + id +
                      R"("})");
    return ReplyOf(NextLine(*server));
  };
  EXPECT_EQ(ask("a"), "         a200ok /a");
  EXPECT_EQ(ask("b"), "         b200ok /b");
  form.CheckBox1.SetChecked(false);
  EXPECT_EQ(AwaitLine(*server, "CLOSED"), "");
  form.CheckBox1.SetChecked(true);
  AwaitOutcome(form);
  EXPECT_EQ(AwaitLine(*server, "OPEN "), "/?devices=cam1");
  EXPECT_EQ(ask("c"), "         c200ok /c");
  const std::vector<std::string> lines =
      device.LinesUntil("REQUEST GET /c").value_or(std::vector<std::string>{});
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "ACCEPT"), 2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "REQUEST GET /b"), 1);
}

}  // namespace
}  // namespace halvern::app
