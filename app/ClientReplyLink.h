#pragma once

#include <cstdint>
#include <string>

#include "app/RelayEngine.h"
#include "websocket/WebSocketClient.h"

namespace halvern::app {

// The relay engine's replies go out on the WebSocket client's current link,
// and only while it is the link that carried the request. The client must
// outlive this object and the engine that uses it.
class ClientReplyLink : public ReplyLink {
 public:
  explicit ClientReplyLink(TSimpleWebSocketClient& client) : client_(client) {}

  bool IsOpen(uint64_t link) const override {
    return client_.Link() == link && client_.Connected();
  }
  void Send(uint64_t link, const std::string& frame) override { client_.SendOn(link, frame); }

 private:
  TSimpleWebSocketClient& client_;
};

}  // namespace halvern::app
