#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvern::testing {

// A peer program started by a test: a child process whose first stdout line
// is the port it listens on. The destructor stops it (SIGTERM, then waits).
class PeerProcess {
 public:
  // Runs `argv` (argv[0] a full path) and waits up to `startup` for the port line.
  explicit PeerProcess(const std::vector<std::string>& argv,
                       std::chrono::milliseconds startup = std::chrono::seconds(30));
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  uint16_t Port() const { return port_; }

  // The next stdout line, without its line end; nothing on time-out or end.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);

  // A script in the source tree, run with Debian's Python: "websocket/testing/x.py".
  static std::vector<std::string> Python(const std::string& script,
                                         const std::vector<std::string>& args = {});

 private:
  void Stop();

  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
  uint16_t port_ = 0;
};

}  // namespace halvern::testing
