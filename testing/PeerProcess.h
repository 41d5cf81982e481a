#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvern::testing {

namespace detail {
class PeerChannel;
}

// A peer program started by a test: a child process whose first stdout line
// is the port it listens on (unless it announces nothing). Its stdin stays
// open for commands (WriteLine).
// The destructor stops it (SIGTERM, then waits); it never outlives the test.
//
// Peers are Linux programs on every platform: a test built for Windows runs
// under Wine and has its peers started on the Linux side by
// testing/peer_broker.py, which it finds through the environment
// (HALVERN_PEER_BROKER, HALVERN_PEER_KEY; scripts/windows/test.sh sets them).
// Without them the constructor throws. Paths in `argv` are Linux paths, and
// signal numbers are Linux's.
//
// One thread at a time may use an object.
class PeerProcess {
 public:
  enum class Announces { kPort, kNothing };

  // Runs `argv` (argv[0] a full path) and waits up to `startup` for the port
  // line when the program announces its port.
  explicit PeerProcess(const std::vector<std::string>& argv,
                       std::chrono::milliseconds startup = std::chrono::seconds(30),
                       Announces announces = Announces::kPort);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  uint16_t Port() const { return port_; }
  // The next stdout line, without its line end; nothing on time-out or end.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // Writes `line` and a line end to the peer's stdin.
  void WriteLine(const std::string& line);
  // Sends `signal` to the peer.
  void Signal(int signal);
  // Waits up to `timeout` for the peer to end; its exit code, or nothing
  // when it is still running or was killed by a signal.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // A script beside the sources, run with Debian's Python: "websocket/testing/x.py".
  static std::vector<std::string> Python(const std::string& script,
                                         const std::vector<std::string>& args = {});

 private:
  std::unique_ptr<detail::PeerChannel> channel_;
  uint16_t port_ = 0;
};

}  // namespace halvern::testing
