#include "websocket/WebSocketConnectThread.h"

#include "platform/thread/MainThread.h"
#include "websocket/WebSocketClient.h"

namespace halvern {

TSimpleWebSocketConnectThread::TSimpleWebSocketConnectThread(TSimpleWebSocketClient& client)
    : FClient(client), FThread([this](std::stop_token stop) { Execute(std::move(stop)); }) {}

void TSimpleWebSocketConnectThread::WaitFor() {
  if (platform::MainThread::IsCurrent()) {
    platform::MainThread::ServeUntil([this] { return FFinished.load(); });
  } else {
    FFinished.wait(false);
  }
}

void TSimpleWebSocketConnectThread::Execute(std::stop_token stop) {
  FClient.RunAttempt(stop);
  FFinished = true;
  FFinished.notify_all();
  platform::MainThread::Wake();
}

}  // namespace halvern
