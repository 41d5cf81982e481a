#pragma once

#include <string>

#include "platform/net/IOHandler.h"

namespace halvern::platform {

// Bytes straight over the (non-blocking) TCP socket: the handler the
// transport creates and owns when its user assigned none.
class PlainIOHandler : public IOHandler {
 public:
  void Attach(NativeSocket socket, const std::string& host, uint16_t port, int deadline_ms) override;
  size_t Receive(void* buffer, size_t size, int timeout_ms) override;
  void Send(const void* buffer, size_t size) override;
  void CloseGracefully() override {}
  void Detach() override { socket_ = kNoSocket; }
  bool IsSecure() const override { return false; }

 private:
  std::string Peer() const;

  NativeSocket socket_ = kNoSocket;
  std::string host_;
  uint16_t port_ = 0;
};

}  // namespace halvern::platform
