#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "testing/PeerProcess.h"

namespace halvern::platform::testing {

// A real HTTP proxy for tests: Debian's tinyproxy on 127.0.0.1, started by
// tinyproxy_peer.py with its own configuration, and ended with the object.
// With a user and password it answers 407 to every request that does not
// bring them.
class TinyProxy {
 public:
  explicit TinyProxy(const std::string& user = "", const std::string& password = "");
  ~TinyProxy();
  TinyProxy(const TinyProxy&) = delete;
  TinyProxy& operator=(const TinyProxy&) = delete;

  uint16_t Port() const { return process_->Port(); }
  // "http://127.0.0.1:<port>".
  std::string Url() const;
  // The target of the next CONNECT request the proxy logs ("host:port"); ""
  // when none comes within 20 s.
  std::string AwaitConnect();

 private:
  std::unique_ptr<halvern::testing::PeerProcess> process_;
};

}  // namespace halvern::platform::testing
