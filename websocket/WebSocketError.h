#pragma once

#include <cstdint>

#include "base/Exception.h"
#include "websocket/detail/Frame.h"

namespace halvern {

// The WebSocket client's own failures: a refused handshake, a connection that
// ended during the handshake, a frame the client will not take, a secure URL
// without a TLS handler. Carries only its message.
class ESimpleWebSocketError : public Exception {
 public:
  using Exception::Exception;
};

// The client failed the connection (RFC 6455, section 7.1.7): the close frame
// that ends it carries Status() (section 7.4.1) and the message as its reason.
// Raised for what the server sent (see EWebSocketProtocolError; 1007 for a
// text message that is not UTF-8, 1009 for a message over the size limit)
// and for what an event handler refused through FailConnection.
class EWebSocketFailure : public ESimpleWebSocketError {
 public:
  EWebSocketFailure(std::string message, uint16_t status)
      : ESimpleWebSocketError(std::move(message)), status_(status) {}

  uint16_t Status() const noexcept { return status_; }

 private:
  uint16_t status_;
};

// The server broke the framing rules of RFC 6455 (section 5), or sent a close
// frame that is not one (section 5.5.1, 7.4): the client answers with a close
// frame of status 1002 and ends the connection.
class EWebSocketProtocolError : public EWebSocketFailure {
 public:
  explicit EWebSocketProtocolError(std::string message)
      : EWebSocketFailure(std::move(message), websocket::detail::kCloseProtocolError) {}
};

}  // namespace halvern
