#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/PeerProcess.h"

namespace halvern::platform::testing {

// The test device HttpPeer.py, run for the lifetime of the object (through
// halvern::testing::PeerProcess, so on Windows too): started by the
// constructor, which waits (bounded) for its port, and stopped by the
// destructor. One thread at a time may use an object.
class HttpPeer {
 public:
  // The credentials that the peer's /basic/ and /digest/ routes ask for.
  static constexpr char kUser[] = "admin";
  static constexpr char kPassword[] = "p@ss:w0rd";

  HttpPeer() : HttpPeer(std::vector<std::string>{}) {}
  // A peer on `host` and `port` (such as "127.0.0.2" and another peer's port).
  HttpPeer(const std::string& host, int port) : HttpPeer({host, std::to_string(port)}) {}

  HttpPeer(const HttpPeer&) = delete;
  HttpPeer& operator=(const HttpPeer&) = delete;

  // 0 when the peer did not start.
  int Port() const { return peer_ ? peer_->Port() : 0; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(Port()) + path;
  }
  // The same with "user_information@" before the host.
  std::string UrlWith(const std::string& user_information, const std::string& path) const {
    return "http://" + user_information + "@127.0.0.1:" + std::to_string(Port()) + path;
  }

  // Waits up to `timeout` for the peer to print `line` (such as "HANG", once
  // a request to /hang has arrived); false when it does not.
  bool AwaitLine(const std::string& line,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    if (!peer_) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      const std::optional<std::string> next = peer_->ReadLine(left);
      if (!next) return false;
      if (*next == line) return true;
    }
  }

 private:
  explicit HttpPeer(const std::vector<std::string>& args) {
    try {
      peer_ = std::make_unique<::halvern::testing::PeerProcess>(
          ::halvern::testing::PeerProcess::Python("platform/http/testing/HttpPeer.py", args));
    } catch (const std::exception&) {
      // Port() stays 0: the test says the device did not start.
    }
  }

  std::unique_ptr<::halvern::testing::PeerProcess> peer_;
};

}  // namespace halvern::platform::testing
