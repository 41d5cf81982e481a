/*
 * Runs one connection attempt on a thread of its own and lets its owner wait for the end, the main
 * thread serving handed-over calls meanwhile.
 */
#include "websocket/WebSocketConnectThread.h"

#include "platform/thread/MainThread.h"
#include "websocket/WebSocketClient.h"

namespace halvern {

SimpleWebSocketConnectThread::SimpleWebSocketConnectThread(TSimpleWebSocketClient& client)
    : client_(client), thread_([this] { Execute(); }) {}

SimpleWebSocketConnectThread::~SimpleWebSocketConnectThread() {
  stop_.RequestStop();
  thread_.join();
}

void SimpleWebSocketConnectThread::WaitFor() {
  if (platform::MainThread::IsCurrent()) {
    platform::MainThread::ServeUntil([this] { return finished_.IsSet(); });
  } else {
    finished_.Wait();
  }
}

void SimpleWebSocketConnectThread::Execute() {
  client_.RunAttempt(stop_.Token());
  // Set comes before Wake, so a main thread woken in WaitFor finds finished_ already set.
  finished_.Set();
  platform::MainThread::Wake();
}

}  // namespace halvern
