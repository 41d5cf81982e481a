#pragma once

#include <cstddef>
#include <string>

#include "base/Exception.h"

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
  virtual void Attach(int socket, const std::string& host, uint16_t port, int deadline_ms) = 0;

  // Reads up to `size` bytes, blocking until at least one byte arrives.
  // Returns 0 when the peer closed the connection in an orderly way; raises
  // ETransportError on any other failure (including a socket shut down by
  // Disconnect on another thread).
  virtual size_t Receive(void* buffer, size_t size) = 0;

  // Writes all `size` bytes or raises ETransportError.
  virtual void Send(const void* buffer, size_t size) = 0;

  // Orderly end of the session (TLS close_notify); failures are swallowed.
  virtual void CloseGracefully() = 0;

  // Forgets the socket; the transport closes it.
  virtual void Detach() = 0;

  virtual bool IsSecure() const = 0;
};

}  // namespace halvern::platform
