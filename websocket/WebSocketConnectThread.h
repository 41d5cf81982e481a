#pragma once

#include <thread>

#include "platform/thread/OneTimeEvent.h"
#include "platform/thread/StopSignal.h"

namespace halvern {

class TSimpleWebSocketClient;

// The thread of one connection attempt that TSimpleWebSocketClient::
// BeginConnect starts: it runs the client's attempt (name lookup, TCP, TLS,
// handshake) with a stop token of its own, and hands the outcome to the main
// thread. Abort requests the stop: the attempt's waits end at once and it
// raises nothing more.
//
// Lifetime: the client owns the object and must outlive it. Abort and WaitFor
// are the client's, on the main thread (WaitFor also elsewhere); the
// destructor joins the thread, so whoever destroys it on the main thread
// waits with WaitFor first, serving the thread's hand-overs.
class SimpleWebSocketConnectThread {
 public:
  explicit SimpleWebSocketConnectThread(TSimpleWebSocketClient& client);
  ~SimpleWebSocketConnectThread();  // requests the stop and joins
  SimpleWebSocketConnectThread(const SimpleWebSocketConnectThread&) = delete;
  SimpleWebSocketConnectThread& operator=(const SimpleWebSocketConnectThread&) = delete;

  void Abort() { stop_.RequestStop(); }

  // Whether the attempt has ended (the thread may still be returning).
  bool Finished() const { return finished_.IsSet(); }

  // Waits until the attempt has ended. On the main thread it keeps serving
  // the calls the attempt hands over meanwhile.
  void WaitFor();

 private:
  void Execute();

  TSimpleWebSocketClient& client_;
  platform::StopSource stop_;
  platform::OneTimeEvent finished_;
  std::thread thread_;  // last: the thread starts once the fields above exist
};

}  // namespace halvern
