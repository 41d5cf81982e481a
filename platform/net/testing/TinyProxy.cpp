#include "platform/net/testing/TinyProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>

namespace halvern::platform::testing {

namespace {

using namespace std::chrono_literals;

constexpr auto kLogWait = 20s;
constexpr std::string_view kConnectRequest = "): CONNECT ";

// A loopback port that nothing listens on now. tinyproxy takes its port from
// its configuration only, so the test picks one; in the test's own network
// namespace nothing else takes it in between.
uint16_t FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ::close(fd);
  if (!bound) throw std::runtime_error("cannot find a free loopback port");
  return ntohs(address.sin_port);
}

}  // namespace

TinyProxy::TinyProxy(const std::string& user, const std::string& password)
    : port_(FreeLoopbackPort()) {
  static std::atomic<int> serial{0};
  dir_ = std::filesystem::temp_directory_path() /
         ("halvern-tinyproxy-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
  std::filesystem::create_directories(dir_);
  const std::string config = (dir_ / "tinyproxy.conf").string();
  {
    std::ofstream out(config);
    out << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 16\n"
        << "LogLevel Info\nAllow 127.0.0.1\n";
    if (!user.empty()) out << "BasicAuth " << user << " " << password << "\n";
  }
  process_ = std::make_unique<halvern::testing::PeerProcess>(
      std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", config}, 0ms,
      halvern::testing::PeerProcess::Announces::kNothing);
  // Logged once its socket listens.
  for (;;) {
    const std::optional<std::string> line = process_->ReadLine(kLogWait);
    if (!line) throw std::runtime_error("tinyproxy did not start");
    if (line->find("Accepting connections") != std::string::npos) return;
  }
}

TinyProxy::~TinyProxy() {
  process_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string TinyProxy::Url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

// The log line reads "Request (file descriptor N): CONNECT host:port HTTP/1.1".
std::string TinyProxy::AwaitConnect() {
  for (;;) {
    const std::optional<std::string> line = process_->ReadLine(kLogWait);
    if (!line) return "";
    const size_t at = line->find(kConnectRequest);
    if (at == std::string::npos) continue;
    const std::string target = line->substr(at + kConnectRequest.size());
    return target.substr(0, target.find(' '));
  }
}

}  // namespace halvern::platform::testing
