#include "platform/net/testing/TinyProxy.h"

#include <chrono>
#include <string_view>
#include <vector>

namespace halvern::platform::testing {

namespace {

using namespace std::chrono_literals;

constexpr auto kLogWait = 20s;
constexpr std::string_view kConnectRequest = "): CONNECT ";

std::vector<std::string> Arguments(const std::string& user, const std::string& password) {
  if (user.empty()) return {};
  return {user, password};
}

}  // namespace

TinyProxy::TinyProxy(const std::string& user, const std::string& password)
    : process_(std::make_unique<halvern::testing::PeerProcess>(halvern::testing::PeerProcess::Python(
          "platform/net/testing/tinyproxy_peer.py", Arguments(user, password)))) {}

TinyProxy::~TinyProxy() = default;

std::string TinyProxy::Url() const {
  return "http://127.0.0.1:" + std::to_string(Port());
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
