#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/net/NativeSocket.h"
#include "platform/net/TlsIOHandler.h"

namespace halvern::platform::detail {

// One TLS session over one connected, non-blocking socket: what TlsIOHandler
// runs on. Each system has one backend: OpenSSL in posix/TlsSession.cpp,
// Schannel in win/TlsSession.cpp; TlsIOHandler.cpp, the front end, is the
// same on both.
//
// Threads: one reader (Receive) and one writer (Send, CloseGracefully) may
// use a session at the same time. The socket stays the caller's: the session
// never closes it.
class TlsSession {
 public:
  // `host` as the URL writes it (an IPv6 address in brackets); messages name
  // the server "host:port".
  TlsSession(NativeSocket socket, std::string host, uint16_t port)
      : socket_(socket), host_(std::move(host)), port_(port) {}
  virtual ~TlsSession() = default;
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // Reads up to `size` bytes of plain text, waiting up to `timeout_ms` (< 0:
  // no limit) for the first. 0 when the server ended the session or the
  // connection. Raises ETransportError for a failure and for the timeout.
  virtual size_t Receive(void* buffer, size_t size, int timeout_ms) = 0;

  // Sends all `size` bytes. Raises EWriteStalled when the socket takes
  // nothing for `stall_timeout_ms`, ETransportError for a failure.
  virtual void Send(const void* buffer, size_t size, int stall_timeout_ms) = 0;

  // Sends close_notify without waiting for the server's; never raises.
  virtual void CloseGracefully() = 0;

 protected:
  // The server as messages name it: "host:port".
  std::string Peer() const { return host_ + ":" + std::to_string(port_); }

  const NativeSocket socket_;
  const std::string host_;
  const uint16_t port_;
};

// Makes the session on `socket` and runs the handshake with the server
// `host`:`port` by `settings` (versions, extra trusted roots), verifying its
// certificate, within `deadline_ms`. Raises ETransportError ("TLS handshake
// with host:port failed: ...") when it cannot be made. `server` receives
// what the handshake showed of the server, also when it fails.
std::unique_ptr<TlsSession> OpenTlsSession(NativeSocket socket, const std::string& host,
                                           uint16_t port, const TlsIOHandler& settings,
                                           int deadline_ms, TlsServerFacts& server);

}  // namespace halvern::platform::detail
