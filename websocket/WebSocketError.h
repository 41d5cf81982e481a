#pragma once

#include "base/Exception.h"

namespace halvern {

// The WebSocket client's own failures: a refused handshake, a connection that
// ended during the handshake, a frame the client will not take, a secure URL
// without a TLS handler. Carries only its message.
class ESimpleWebSocketError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace halvern
