#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/IOHandler.h"
#include "platform/thread/StopSignal.h"

namespace halvern::platform {

// A TCP client connection with a buffered input: the transport under the
// WebSocket client.
//
// Threads: one thread connects, writes and reads the handshake; afterwards
// one reader thread reads while other threads write (Write/WriteLn) and ask
// Connected. Connected never reads, peeks or touches TLS state, so it is safe
// from any thread while another is blocked in a read. Disconnect may be called
// from any thread and makes a read blocked on another thread fail at once; a
// stop requested on the token given to Connect does the same for Connect.
class TcpTransport {
 public:
  // Default time limits of Connect: the whole of it, and the name lookup in it.
  static constexpr int kConnectTimeoutMs = 10000;
  static constexpr int kLookupTimeoutMs = 5000;
  // Longest line ReadLn accepts (bytes, without the line end).
  static constexpr size_t kMaxLineLength = 65536;

  TcpTransport();
  ~TcpTransport();  // disconnects without raising on_disconnected
  TcpTransport(const TcpTransport&) = delete;
  TcpTransport& operator=(const TcpTransport&) = delete;

  std::string host;
  uint16_t port = 0;
  // Read when Connect begins.
  int connect_timeout_ms = kConnectTimeoutMs;
  int lookup_timeout_ms = kLookupTimeoutMs;

  // Raised on the connecting thread once the connection (and TLS) is open.
  std::function<void()> on_connected;
  // Raised by Disconnect when it closes an open connection, on the thread
  // that calls Disconnect.
  std::function<void()> on_disconnected;

  // The I/O handler used by the next Connect. Not owned: whoever assigns it
  // keeps it alive while the transport uses it. Null means a plain handler
  // that the transport creates and owns.
  void SetIOHandler(IOHandler* handler);
  IOHandler* GetIOHandler() const;

  // Resolves host (within lookup_timeout_ms) and connects to host:port, then
  // attaches the I/O handler (TLS handshake included), all within
  // connect_timeout_ms. Raises ETransportError with host, port and reason on
  // failure; the transport stays closed then. A stop requested on `stop`
  // (from any thread, also before Connect begins) ends the lookup, the TCP
  // connect or the TLS handshake at once with ETransportError.
  void Connect(StopToken stop = {});

  // True while the connection is open: connected and neither Disconnect nor
  // a failed or ended read has closed it.
  bool Connected() const;

  // Buffered input. Each waits until enough data arrives; the peer closing
  // raises EConnectionClosed, any other failure ETransportError.
  uint8_t ReadByte();
  void ReadBytes(void* buffer, size_t size);
  // At least one and at most `size` bytes, buffered ones first; waits at most
  // `timeout_ms` for the first (a negative value waits without a limit) and
  // returns 0 when none arrived in that time. Raises like ReadByte.
  size_t ReadSome(void* buffer, size_t size, int timeout_ms);
  // One line up to LF, a CR before the LF dropped. Raises ETransportError for
  // a line over kMaxLineLength, and when no complete line arrived within
  // `timeout_ms` (a negative value waits without a limit).
  std::string ReadLn(int timeout_ms);
  // Drops whatever is buffered and not read yet.
  void DiscardInput();

  // Writes the whole buffer with one call to the I/O handler.
  void Write(const void* buffer, size_t size);
  // Writes text then CR LF as 7-bit ASCII: each byte above 0x7F goes out as "?".
  void WriteLn(std::string_view text);

  // Orderly end of the session (TLS close_notify), errors swallowed.
  void CloseGracefully();
  // Shuts the socket down (a pending read elsewhere fails at once), closes it,
  // and raises on_disconnected when the connection was open.
  void Disconnect();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace halvern::platform
