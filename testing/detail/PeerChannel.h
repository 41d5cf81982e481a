#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvern::testing::detail {

// The platform's hold on a running peer, behind PeerProcess (which states the
// contract of each operation): its process and pipes on Linux
// (testing/PeerChannel.cpp), a connection to the peer broker on Windows
// (testing/win/PeerChannel.cpp). Destroying it stops the peer and returns once
// the peer is gone.
class PeerChannel {
 public:
  virtual ~PeerChannel() = default;
  virtual std::optional<std::string> ReadLine(std::chrono::milliseconds timeout) = 0;
  virtual void WriteLine(const std::string& line) = 0;
  virtual void Signal(int signal) = 0;
  virtual std::optional<int> Wait(std::chrono::milliseconds timeout) = 0;
};

// Starts `argv` (argv[0] a full path); throws when it cannot be started.
std::unique_ptr<PeerChannel> OpenPeerChannel(const std::vector<std::string>& argv);

}  // namespace halvern::testing::detail
