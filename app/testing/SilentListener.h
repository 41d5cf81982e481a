#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace halvern::app::testing {

// A TCP port on loopback that accepts connections (the kernel completes them)
// but whose owner never reads or answers: a stalled server or device.
class SilentListener {
 public:
  // Port 0 lets the system choose.
  explicit SilentListener(uint16_t port = 0);
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  uint16_t Port() const { return port_; }

  // Waits up to `timeout` for a client to connect, then accepts it and keeps
  // its end open, silent; false when none came.
  bool AwaitConnection(std::chrono::milliseconds timeout);

 private:
  int socket_;
  uint16_t port_ = 0;
  std::vector<int> accepted_;
};

}  // namespace halvern::app::testing
