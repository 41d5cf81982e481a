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

// The server broke the framing rules of RFC 6455 (section 5): the client
// answers with a close frame of status 1002 and ends the connection.
class EWebSocketProtocolError : public ESimpleWebSocketError {
 public:
  using ESimpleWebSocketError::ESimpleWebSocketError;
};

}  // namespace halvern
