#include "websocket/WebSocketConnectThread.h"

#include "platform/thread/MainThread.h"
#include "websocket/WebSocketClient.h"

namespace halvern {

SimpleWebSocketConnectThread::SimpleWebSocketConnectThread(TSimpleWebSocketClient& client)
    : client_(client), thread_([this](std::stop_token stop) { Execute(std::move(stop)); }) {}

void SimpleWebSocketConnectThread::WaitFor() {
  if (platform::MainThread::IsCurrent()) {
    platform::MainThread::ServeUntil([this] { return finished_.load(); });
  } else {
    finished_.wait(false);
  }
}

void SimpleWebSocketConnectThread::Execute(std::stop_token stop) {
  client_.RunAttempt(stop);
  finished_ = true;
  finished_.notify_all();
  platform::MainThread::Wake();
}

}  // namespace halvern
