#include "testing/PeerProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvern::testing {
namespace {

using std::chrono::seconds;
constexpr seconds kWait{30};
constexpr std::chrono::milliseconds kNow{0};

// A Python peer given as code; Debian's Python, like every peer's.
std::vector<std::string> PythonCode(const std::string& code, std::vector<std::string> args = {}) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", code};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Listens on a free port, announces it, then echoes its stdin line by line.
const char kEchoPeer[] =
    "import socket, sys\n"
    "s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen()\n"
    "print(s.getsockname()[1], flush=True)\n"
    "for line in sys.stdin:\n"
    "    print('echo ' + line.rstrip('\\n'), flush=True)\n";

TEST(PeerProcessTest, AnnouncesItsPortAndEchoesLines) {
  PeerProcess peer(PythonCode(kEchoPeer));
  EXPECT_GT(peer.Port(), 0);
  // Quotes, backslashes, tabs and UTF-8 reach the peer as written.
  for (const std::string line : {"plain", "with \"quotes\" and \\ and \t", "café 中"}) {
    peer.WriteLine(line);
    EXPECT_EQ(peer.ReadLine(kWait), "echo " + line);
  }
  // A line end inside the text makes two lines, as on a pipe.
  peer.WriteLine("one\ntwo");
  EXPECT_EQ(peer.ReadLine(kWait), "echo one");
  EXPECT_EQ(peer.ReadLine(kWait), "echo two");
  // Nothing more to read: a bounded wait ends with nothing.
  EXPECT_EQ(peer.ReadLine(std::chrono::milliseconds(50)), std::nullopt);
}

TEST(PeerProcessTest, ReportsTheExitCodeOnceAndTheEndOfItsOutput) {
  PeerProcess peer({"/bin/sh", "-c", "echo last words; exit 3"}, kNow,
                   PeerProcess::Announces::kNothing);
  EXPECT_EQ(peer.Wait(kWait), 3);
  EXPECT_EQ(peer.Wait(kNow), std::nullopt);
  EXPECT_EQ(peer.ReadLine(kWait), "last words");
  EXPECT_EQ(peer.ReadLine(kWait), std::nullopt);  // at once: the output has ended
  EXPECT_THROW(peer.WriteLine("anyone?"), std::runtime_error);
}

TEST(PeerProcessTest, DeliversSignals) {
  PeerProcess peer(PythonCode("import signal, sys\n"
                              "signal.signal(signal.SIGTERM, lambda *_: sys.exit(7))\n"
                              "print('ready', flush=True)\n"
                              "signal.pause()\n"),
                   kNow, PeerProcess::Announces::kNothing);
  ASSERT_EQ(peer.ReadLine(kWait), "ready");
  EXPECT_EQ(peer.Wait(kNow), std::nullopt);  // still running
  peer.Signal(SIGTERM);
  EXPECT_EQ(peer.Wait(kWait), 7);
}

TEST(PeerProcessTest, IsGoneWithItsPortWhenDestroyed) {
  uint16_t port = 0;
  {
    PeerProcess peer(PythonCode(kEchoPeer));
    port = peer.Port();
  }
  // A listening socket is freed at once when its process ends.
  PeerProcess probe(PythonCode("import socket, sys\n"
                               "s = socket.socket(); s.bind(('127.0.0.1', int(sys.argv[1])))\n"
                               "print('free', flush=True)\n",
                               {std::to_string(port)}),
                    kNow, PeerProcess::Announces::kNothing);
  EXPECT_EQ(probe.ReadLine(kWait), "free");
}

TEST(PeerProcessTest, FindsScriptsBesideTheSources) {
  PeerProcess peer(PeerProcess::Python("testing/peer_broker.py", {"--help"}), kNow,
                   PeerProcess::Announces::kNothing);
  const std::optional<std::string> first = peer.ReadLine(kWait);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->starts_with("usage: peer_broker.py")) << *first;
  EXPECT_EQ(peer.Wait(kWait), 0);
}

TEST(PeerProcessTest, FailsClearlyWhenThePeerCannotStartOrAnnounce) {
  try {
    PeerProcess peer({"/nonexistent/peer"});
    FAIL() << "a missing program started";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("cannot start /nonexistent/peer"), std::string::npos)
        << error.what();
  }
  EXPECT_THROW(PeerProcess({"/bin/true"}), std::runtime_error);  // ends without a port
}

}  // namespace
}  // namespace halvern::testing
