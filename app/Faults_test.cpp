// The bridge against peers that fail. Each case throws one fault at the
// running bridge and checks that it answers what it can, reconnects, and
// loses no settings.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include "app/testing/BridgeTest.h"
#include "app/testing/SilentListener.h"
#include "platform/http/testing/HttpPeer.h"

namespace halvern::app {
namespace {

using namespace std::chrono_literals;
using testing::AwaitLine;
using testing::kLineWait;
using testing::kReconnected;
using testing::PeerProcess;
using testing::Reconnection;
using testing::ReplyOf;
using testing::RunWhile;
using testing::SilentListener;

// A tiny tmpfs mounted for one test (needs root), unmounted afterwards.
class TinyDisk {
 public:
  TinyDisk(const std::string& path, const char* size) : path_(path) {
    std::filesystem::create_directories(path_);
    mounted_ = mount("halvern-test", path_.c_str(), "tmpfs", 0,
                     (std::string("size=") + size).c_str()) == 0;
  }
  ~TinyDisk() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  // Fills the disk to the last byte.
  void Fill() const {
    std::ofstream filler(path_ + "/filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size())) {
    }
    filler.clear();
    filler.write("x", 1);  // the last partial block
  }
  bool MakeReadOnly() const {
    return mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::string path_;
  bool mounted_ = false;
};

constexpr const char* kRequestOk = R"(SEND {"requestId":"ok","deviceId":"cam1","targetUrl":"p"})";
constexpr const char* kReplyOk = "        ok200/p";

class FaultTest : public testing::BridgeTest {
 protected:
  // Settings for an active bridge whose device cam1 is at `device_url`.
  static std::string ActiveSettings(const std::string& device_url) {
    return "[devices]\ncam1=" + device_url + "\n[server]\naddress=127.0.0.1\nactive=1\n";
  }

  platform::testing::HttpPeer device_;
};

TEST_F(FaultTest, ServerRestartsWhileRequestsFlow) {
  ASSERT_NE(device_.Port(), 0);
  auto server = testing::StartBridgeServer();
  Create(ActiveSettings(device_.Url("")));
  std::vector<std::string> replies;
  RunWhile(application_, [&] {
    for (int restart = 0; restart < 3; ++restart) {
      EXPECT_EQ(server->ReadLine(kLineWait), "OPEN /?devices=cam1") << restart;
      for (int i = 0; i < 3; ++i) server->WriteLine(kRequestOk);
      for (int i = 0; i < 3; ++i)
        replies.push_back(ReplyOf(server->ReadLine(kLineWait).value_or("")));
      server.reset();  // killed without a closing handshake
      server = testing::StartBridgeServer();
    }
  });
  EXPECT_EQ(replies, std::vector<std::string>(9, kReplyOk));
}

TEST_F(FaultTest, ServerThatNeverAnswersTheHandshakeIsGivenUpAndRetried) {
  SilentListener server;
  TForm2& form = Create(ActiveSettings(device_.Url("")));
  form.FServerPort = server.Port();
  form.FClient->HandshakeTimeoutMs = 200;
  testing::Tick(form);
  EXPECT_FALSE(form.FClient->Connected());
  EXPECT_EQ(form.Timer1.Interval(), 5000u);
  EXPECT_EQ(form.Label1.Caption(), "off");
}

TEST_F(FaultTest, FrameDeclaringTwoToTheSixtyThirdBytesEndsTheConnectionCleanly) {
  ASSERT_NE(device_.Port(), 0);
  auto server = testing::StartBridgeServer();
  Create(ActiveSettings(device_.Url("")));
  std::string reply;
  RunWhile(application_, [&] {
    EXPECT_EQ(server->ReadLine(kLineWait), "OPEN /?devices=cam1");
    server->WriteLine("RAW 817f8000000000000000");
    EXPECT_EQ(Reconnection(*server), kReconnected);
    server->WriteLine(kRequestOk);
    reply = ReplyOf(server->ReadLine(kLineWait).value_or(""));
  });
  EXPECT_EQ(reply, kReplyOk);
}

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

// An unmasked server frame (at most 125 bytes of payload).
std::string ServerFrame(int first_byte, const std::string& payload) {
  return std::string{static_cast<char>(first_byte), static_cast<char>(payload.size())} + payload;
}

TEST_F(FaultTest, RequestInThreeFragmentsWithAPingBetweenIsRelayedOnce) {
  ASSERT_NE(device_.Port(), 0);
  auto server = testing::StartBridgeServer();
  Create(ActiveSettings(device_.Url("")));
  const std::string request = R"({"requestId":"ok","deviceId":"cam1","targetUrl":"p"})";
  std::vector<std::string> replies;
  RunWhile(application_, [&] {
    EXPECT_EQ(server->ReadLine(kLineWait), "OPEN /?devices=cam1");
    server->WriteLine("RAW " + Hex(ServerFrame(0x01, request.substr(0, 10)) +
                                   ServerFrame(0x89, "") +
                                   ServerFrame(0x00, request.substr(10, 20)) +
                                   ServerFrame(0x80, request.substr(30))));
    server->WriteLine(kRequestOk);
    for (int i = 0; i < 2; ++i) replies.push_back(ReplyOf(server->ReadLine(kLineWait).value_or("")));
  });
  EXPECT_EQ(replies, std::vector<std::string>(2, kReplyOk));
}

struct ProtocolFault {
  const char* name;
  std::string frame;
};

void PrintTo(const ProtocolFault& fault, std::ostream* out) {
  *out << fault.name;
}

class ProtocolFaultTest : public FaultTest, public ::testing::WithParamInterface<ProtocolFault> {};

// The bridge ends the link (close status 1002), reconnects and answers again.
TEST_P(ProtocolFaultTest, FrameThatBreaksTheProtocolEndsTheLinkAndTheBridgeReconnects) {
  ASSERT_NE(device_.Port(), 0);
  auto server = testing::StartBridgeServer();
  Create(ActiveSettings(device_.Url("")));
  std::string reply;
  RunWhile(application_, [&] {
    EXPECT_EQ(server->ReadLine(kLineWait), "OPEN /?devices=cam1");
    server->WriteLine("RAW " + Hex(GetParam().frame));
    EXPECT_EQ(Reconnection(*server), kReconnected);
    server->WriteLine(kRequestOk);
    reply = ReplyOf(server->ReadLine(kLineWait).value_or(""));
  });
  EXPECT_EQ(reply, kReplyOk);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ProtocolFaultTest,
    ::testing::Values(ProtocolFault{"Masked", std::string("\x81\x82\x01\x02\x03\x04" "ab", 8)},
                      ProtocolFault{"ReservedBit", ServerFrame(0xC1, "x")},
                      ProtocolFault{"LongPing", std::string("\x89\x7E\x00\x7E", 4) +
                                                    std::string(126, 'p')}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that stops answering anything, pings included, as a link that died
// without a FIN: the bridge's heartbeat notices and a new connection follows.
TEST_F(FaultTest, ServerThatFallsSilentIsReplacedByANewConnection) {
  ASSERT_NE(device_.Port(), 0);
  auto server = testing::StartBridgeServer();
  TForm2& form = Create("[devices]\ncam1=" + device_.Url("") + "\n[server]\naddress=127.0.0.1\n");
  form.FClient->HeartBeatInterval = 300;  // set before the first connection's reader starts
  form.CheckBox1.SetChecked(true);
  std::string reply;
  RunWhile(application_, [&] {
    EXPECT_EQ(server->ReadLine(kLineWait), "OPEN /?devices=cam1");
    server->WriteLine("MUTE");
    // The muted connection never sees its end: only the new one shows.
    EXPECT_EQ(server->ReadLine(kLineWait), "OPEN /?devices=cam1");
    server->WriteLine(kRequestOk);
    reply = ReplyOf(server->ReadLine(kLineWait).value_or(""));
  });
  EXPECT_EQ(reply, kReplyOk);
}

// A device fault: the request is answered with the bridge's own status and a
// reason naming the device, the link stays, and the next request is answered
// on it.
struct DeviceFault {
  const char* name;
  std::string target;
  std::string reply_start;
};

void PrintTo(const DeviceFault& fault, std::ostream* out) {
  *out << fault.name;
}

class DeviceFaultTest : public FaultTest, public ::testing::WithParamInterface<DeviceFault> {};

TEST_P(DeviceFaultTest, RequestIsAnsweredAndTheLinkStays) {
  ASSERT_NE(device_.Port(), 0);
  SilentListener stalled_device;
  auto server = testing::StartBridgeServer();
  platform::HttpClient::Limits limits;
  limits.connect_timeout = 1s;
  limits.exchange_timeout = 2s;
  Create("[devices]\ncam1=" + device_.Url("") + "\nstalled=http://127.0.0.1:" +
             std::to_string(stalled_device.Port()) +
             "\n[server]\naddress=127.0.0.1\nactive=1\n[relay]\nmax_body=4096\n",
         HttpExchangeFactory(limits));
  std::vector<std::string> replies;
  RunWhile(application_, [&] {
    EXPECT_EQ(server->ReadLine(kLineWait), "OPEN /?devices=cam1,stalled");
    server->WriteLine(R"(SEND {"requestId":"bad",)" + GetParam().target + "}");
    server->WriteLine(kRequestOk);
    for (int i = 0; i < 2; ++i) replies.push_back(ReplyOf(server->ReadLine(kLineWait).value_or("")));
  });
  // The two devices answer in either order; no CLOSED came between.
  ASSERT_EQ(replies.size(), 2u);
  if (replies[0] == kReplyOk) std::swap(replies[0], replies[1]);
  EXPECT_TRUE(replies[0].starts_with(GetParam().reply_start)) << replies[0];
  EXPECT_EQ(replies[1], kReplyOk);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceFaultTest,
    ::testing::Values(
        DeviceFault{"NeverAnswers", R"("deviceId":"stalled","targetUrl":"x")",
                    "       bad504Device stalled did not answer in time: "},
        DeviceFault{"BodyAboveTheCap", R"("deviceId":"cam1","targetUrl":"sized/5000")",
                    "       bad502Device cam1 sent a body over the limit of 4096 bytes"},
        DeviceFault{"ChunkedBodyAboveTheCap", R"("deviceId":"cam1","targetUrl":"chunked/50000")",
                    "       bad502Device cam1 sent a body over the limit of 4096 bytes"},
        DeviceFault{"ClosesMidBody", R"("deviceId":"cam1","targetUrl":"drop")",
                    "       bad502Device cam1 could not be reached: "}),
    [](const auto& info) { return std::string(info.param.name); });

// The settings file on a disk that refuses the write at exit: the error
// report says so with the system's reason and the old file stays byte for byte.
struct DiskFault {
  const char* name;
  bool (*spoil)(const TinyDisk& disk);
  int error;  // the errno whose text the report names
};

void PrintTo(const DiskFault& fault, std::ostream* out) {
  *out << fault.name;
}

class SettingsDiskTest : public FaultTest, public ::testing::WithParamInterface<DiskFault> {};

TEST_P(SettingsDiskTest, RefusedSaveIsReportedAndTheOldFileStaysIntact) {
  TinyDisk disk(folder_.File("disk"), "64k");
  if (!disk.Mounted())
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
  const std::string path = folder_.File("disk/HalvernClient.ini");
  const std::string old_text =
      "; site 12\n[devices]\ncam1=http://10.0.0.7\n[server]\naddress=10.0.0.5\nactive=0\n";
  std::ofstream(path, std::ios::binary) << old_text;
  TForm2& form = testing::OpenWindow(application_, path);
  form.CheckBox1.OnClick = nullptr;  // change the state without connecting
  form.CheckBox1.SetChecked(true);
  ASSERT_TRUE(GetParam().spoil(disk));
  application_.DestroyMainForm();
  EXPECT_EQ(err_.str(),
            "Unable to write to " + path + ": " + std::strerror(GetParam().error) + "\n");
  std::ifstream file(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), old_text);
}

INSTANTIATE_TEST_SUITE_P(
    Disks, SettingsDiskTest,
    ::testing::Values(DiskFault{"Full",
                                [](const TinyDisk& disk) {
                                  disk.Fill();
                                  return true;
                                },
                                ENOSPC},
                      DiskFault{"ReadOnly",
                                [](const TinyDisk& disk) { return disk.MakeReadOnly(); }, EROFS}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvern::app
