/*
 * Forwards the handler's calls to one TLS session, which Attach opens and Detach destroys; between
 * the two, Receive and Send need it and throw without it.
 */
#include "platform/net/TlsIOHandler.h"

#include "platform/net/detail/TlsSession.h"

namespace halvern::platform {

// Defined here because destroying the unique_ptr needs the complete TlsSession, which the header
// only declares.
TlsIOHandler::TlsIOHandler() = default;
TlsIOHandler::~TlsIOHandler() = default;

void TlsIOHandler::Attach(NativeSocket socket, const std::string& host, uint16_t port,
                          int deadline_ms) {
  // Cleared first, so an earlier server's facts don't outlast a handshake that shows none.
  last_server_ = {};
  session_ = detail::OpenTlsSession(socket, host, port, *this, deadline_ms, last_server_);
}

size_t TlsIOHandler::Receive(void* buffer, size_t size, int timeout_ms) {
  if (!session_) throw ETransportError("TLS session is not open");
  return session_->Receive(buffer, size, timeout_ms);
}

void TlsIOHandler::Send(const void* buffer, size_t size) {
  if (!session_) throw ETransportError("TLS session is not open");
  session_->Send(buffer, size, WriteStallTimeoutMs);
}

void TlsIOHandler::CloseGracefully() {
  if (session_) session_->CloseGracefully();
}

void TlsIOHandler::Detach() {
  session_.reset();
}

}  // namespace halvern::platform
