#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/net/NativeSocket.h"

namespace halvern::platform::testing {

// The test's own end of a TCP connection on loopback: the real peer of a
// transport under test. POSIX sockets here, Winsock in win/TestSocket.cpp.
// One thread at a time uses an object (a reader and a writer may share one).
class TestSocket {
 public:
  explicit TestSocket(NativeSocket socket = kNoSocket) : socket_(socket) {}
  ~TestSocket() { Close(); }
  TestSocket(TestSocket&& other) noexcept;
  TestSocket& operator=(TestSocket&& other) noexcept;

  bool Valid() const { return socket_ != kNoSocket; }
  // Writes all of `bytes`; false when that failed.
  bool Send(const std::string& bytes) const;
  // Reads until `size` bytes arrived, the peer closed, or 30 s passed
  // without data; what arrived.
  std::string ReceiveExactly(size_t size) const;
  // The peer sees the end of the stream.
  void Close();

 private:
  NativeSocket socket_;
};

// A listening TCP socket on 127.0.0.1, port chosen by the system. The system
// completes connections by itself; Accept hands the test its end.
class TestListener {
 public:
  TestListener();
  ~TestListener();
  TestListener(const TestListener&) = delete;
  TestListener& operator=(const TestListener&) = delete;

  uint16_t Port() const { return port_; }
  TestSocket Accept();

 private:
  NativeSocket socket_ = kNoSocket;
  uint16_t port_ = 0;
};

// Whether a connect from this machine to `port` on loopback waits for an
// answer to its SYN, as the system's table of TCP connections shows it.
bool ConnectPendingTo(uint16_t port);

}  // namespace halvern::platform::testing
