#pragma once

#include <cstdint>

namespace halvern::testing {

// A loopback socket bound to a free port, for tests of what a client does
// when nothing answers as it should. Refusing, connecting to it is refused;
// listening, it shows whether anyone connected; full, its accept queue is
// taken by one connection of its own (made before the constructor returns),
// so the kernel drops further connection requests and a client's connect
// neither succeeds nor is refused until its time limit (under Wine too, whose
// sockets are the host's; Windows itself refuses when the queue is full).
class LoopbackSocket {
 public:
  enum class Mode { kRefusing, kListening, kFull };

  explicit LoopbackSocket(Mode mode);
  ~LoopbackSocket();
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  uint16_t Port() const { return port_; }

  // Listening: accepts (and closes) a waiting connection; false when none waits.
  bool SomeoneConnected();

 private:
  // File descriptors on Linux, Winsock SOCKETs (pointer-sized) on Windows.
  intptr_t fd_ = -1;
  intptr_t filler_ = -1;
  uint16_t port_ = 0;
};

}  // namespace halvern::testing
