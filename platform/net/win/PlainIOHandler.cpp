#include "platform/net/PlainIOHandler.h"

#include "base/Format.h"
#include "platform/net/detail/Socket.h"
#include "platform/net/detail/SocketWait.h"

namespace halvern::platform {

// The socket stays non-blocking: every read waits in a zero-byte overlapped
// receive and every write is an overlapped send, both of which the
// transport's Disconnect (ShutDown) on another thread ends at once.
void PlainIOHandler::Attach(NativeSocket socket, const std::string& host, uint16_t port, int) {
  socket_ = socket;
  host_ = host;
  port_ = port;
}

std::string PlainIOHandler::Peer() const {
  return host_ + ":" + std::to_string(port_);
}

size_t PlainIOHandler::Receive(void* buffer, size_t size, int timeout_ms) {
  using Outcome = detail::Transfer::Outcome;
  const detail::Transfer got =
      detail::ReceiveSome(socket_, buffer, size, detail::DeadlineAfter(timeout_ms));
  switch (got.outcome) {
    case Outcome::kDone:
      return got.bytes;
    case Outcome::kEnded:
      return 0;
    case Outcome::kTimedOut:
      throw ETransportError(Format("No data from %s within %d ms", {Peer(), timeout_ms}));
    case Outcome::kFailed:
      break;
  }
  throw ETransportError(
      Format("Reading from %s failed: %s", {Peer(), detail::ErrorText(got.error)}));
}

void PlainIOHandler::Send(const void* buffer, size_t size) {
  using Outcome = detail::Transfer::Outcome;
  const auto* next = static_cast<const char*>(buffer);
  while (size > 0) {
    const detail::Transfer sent =
        detail::SendSome(socket_, next, size, detail::DeadlineAfter(WriteStallTimeoutMs));
    if (sent.outcome == Outcome::kFailed) {
      throw ETransportError(
          Format("Writing to %s failed: %s", {Peer(), detail::ErrorText(sent.error)}));
    }
    if (sent.outcome != Outcome::kDone) {
      throw EWriteStalled(Peer(), WriteStallTimeoutMs);
    }
    next += sent.bytes;
    size -= sent.bytes;
  }
}

}  // namespace halvern::platform
