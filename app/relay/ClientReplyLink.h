#pragma once

#include <cstdint>
#include <string>

#include "app/relay/RelayEngine.h"
#include "websocket/WebSocketClient.h"

namespace halvern::app {

// The relay engine's replies go out on the link that carried the request,
// and only while that link is open: from the moment the client decides to
// end it (TSimpleWebSocketClient::LinkOpen), its waiting requests are dropped
// and its replies refused. The client must outlive this object and the engine
// that uses it.
class ClientReplyLink : public ReplyLink {
 public:
  explicit ClientReplyLink(TSimpleWebSocketClient& client) : client_(client) {}

  bool IsOpen(uint64_t link) const override { return client_.LinkOpen(link); }
  bool Send(uint64_t link, TextSource& frame) override { return client_.SendOn(link, frame); }

 private:
  TSimpleWebSocketClient& client_;
};

}  // namespace halvern::app
