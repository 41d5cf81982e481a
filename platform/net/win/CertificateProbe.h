#pragma once

#include <cstdint>
#include <string>

#include "platform/net/IOHandler.h"
#include "platform/net/NativeSocket.h"
#include "platform/net/win/CertificateCheck.h"
#include "platform/thread/StopSignal.h"

namespace halvern::platform::detail {

// Runs a TLS handshake (1.2 or 1.3) with host:port on a connected socket and
// returns the certificate the server presented, unjudged; closes the session
// with close_notify and sends nothing else. Raises ETransportError when the
// handshake fails within `deadline_ms`.
CertContext PresentedCertificate(NativeSocket socket, const std::string& host, uint16_t port,
                                 int deadline_ms);

// Why ProbeServerCertificate failed: before the handshake (the name, the
// TCP connection, their time) or in it.
class EProbeFailed : public ETransportError {
 public:
  enum class Stage { kConnect, kTimedOut, kStopped, kHandshake };
  EProbeFailed(std::string message, Stage stage)
      : ETransportError(std::move(message)), stage_(stage) {}
  Stage GetStage() const { return stage_; }

 private:
  Stage stage_;
};

// The certificate that the TLS server at host:port presents now, for a
// client that judges it before it lets any request go to that server. The
// name lookup, the connection and the handshake together take at most
// `timeout_ms`; a stop requested on `stop` ends them at once. `host` without
// brackets. Raises EProbeFailed.
CertContext ProbeServerCertificate(const std::string& host, uint16_t port, int timeout_ms,
                                   StopToken stop);

}  // namespace halvern::platform::detail
