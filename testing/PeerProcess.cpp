#include "testing/PeerProcess.h"

#include <cstdlib>
#include <stdexcept>

#include "testing/detail/PeerChannel.h"

namespace halvern::testing {

PeerProcess::PeerProcess(const std::vector<std::string>& argv, std::chrono::milliseconds startup,
                         Announces announces)
    : channel_(detail::OpenPeerChannel(argv)) {
  if (announces == Announces::kNothing) return;
  const std::optional<std::string> port = ReadLine(startup);
  // Throwing here destroys the channel, which stops the peer.
  if (!port) throw std::runtime_error("peer printed no port: " + argv.back());
  port_ = static_cast<uint16_t>(std::stoi(*port));
}

PeerProcess::~PeerProcess() = default;

std::optional<std::string> PeerProcess::ReadLine(std::chrono::milliseconds timeout) {
  return channel_->ReadLine(timeout);
}

void PeerProcess::WriteLine(const std::string& line) {
  channel_->WriteLine(line);
}

void PeerProcess::Signal(int signal) {
  channel_->Signal(signal);
}

std::optional<int> PeerProcess::Wait(std::chrono::milliseconds timeout) {
  return channel_->Wait(timeout);
}

// Peers run on Linux on every platform, so the path is a Linux one; the test
// programs built for Windows see HALVERN_SOURCE_DIR as the Linux side set it.
std::vector<std::string> PeerProcess::Python(const std::string& script,
                                             const std::vector<std::string>& args) {
  const char* root = std::getenv("HALVERN_SOURCE_DIR");
#ifdef HALVERN_SOURCE_DIR
  if (root == nullptr) root = HALVERN_SOURCE_DIR;  // programs run outside ctest
#endif
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   std::string(root ? root : ".") + "/" + script};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace halvern::testing
