#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/Exception.h"
#include "platform/net/NativeSocket.h"

namespace halvern::platform {

// A failure of the network transport: connecting, reading, writing or TLS.
// The message names the host, the port where it applies, and the reason.
class ETransportError : public Exception {
 public:
  using Exception::Exception;
};

// The peer closed the connection in an orderly way while a read waited.
class EConnectionClosed : public ETransportError {
 public:
  using ETransportError::ETransportError;
};

// A write that made no progress for the handler's WriteStallTimeoutMs: the
// server stopped reading. Every handler on every system raises it with the
// same message, which names the server and the bound ("30 s", or "300 ms"
// for a bound that is no whole number of seconds).
class EWriteStalled : public ETransportError {
 public:
  EWriteStalled(const std::string& peer, int timeout_ms)
      : ETransportError("The server at " + peer +
                        " stopped reading: nothing could be sent for " + Duration(timeout_ms)) {}

 private:
  static std::string Duration(int ms) {
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  }
};

// How bytes travel over a connected TCP socket: plainly, or through TLS.
// The transport creates a plain handler by itself when none is assigned; a
// TLS handler (TlsIOHandler) is assigned by its user before connecting.
//
// One thread reads while another may write: Receive and Send may run at the
// same time on different threads. The transport serialises everything else.
class IOHandler {
 public:
  virtual ~IOHandler() = default;

  // Called by the transport once the TCP connection to host:port is up, on
  // the connecting thread. A TLS handler performs its handshake here and
  // raises ETransportError when it fails. `deadline_ms` bounds the handshake.
  virtual void Attach(NativeSocket socket, const std::string& host, uint16_t port, int deadline_ms) = 0;

  // Longest time a write may make no progress before it fails: a peer that
  // stops reading must not block a writer (and the lock it holds) for ever.
  static constexpr int kWriteStallTimeoutMs = 30000;
  // The bound this handler's Send applies: kWriteStallTimeoutMs, unless a
  // test shortens it. Set it before connecting, on the connecting thread.
  int WriteStallTimeoutMs = kWriteStallTimeoutMs;

  // Reads up to `size` bytes, blocking until at least one byte arrives, or
  // at most `timeout_ms` (a negative value waits without a limit). Returns 0
  // when the peer closed the connection in an orderly way (or a shutdown by
  // Disconnect on another thread ended the wait); raises ETransportError on
  // any other failure and when the time runs out.
  virtual size_t Receive(void* buffer, size_t size, int timeout_ms) = 0;

  // Writes all `size` bytes or raises ETransportError: EWriteStalled when no
  // byte could be written for WriteStallTimeoutMs.
  virtual void Send(const void* buffer, size_t size) = 0;

  // Orderly end of the session (TLS close_notify); failures are swallowed.
  virtual void CloseGracefully() = 0;

  // Forgets the socket; the transport closes it.
  virtual void Detach() = 0;

  virtual bool IsSecure() const = 0;
};

}  // namespace halvern::platform
