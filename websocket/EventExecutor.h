#pragma once

#include <functional>

namespace halvern {

// Where a WebSocket client runs its event handlers.
//
// Run returns once `call` has run; an exception that `call` raises comes back
// to Run's caller. Implementations are shared by every client and must be
// safe from any thread.
class EventExecutor {
 public:
  virtual ~EventExecutor() = default;
  virtual void Run(const std::function<void()>& call) = 0;
};

// Hands each call to the main thread and waits until it has run
// (platform::MainThread::Synchronize): handlers run one at a time, in order,
// on the thread that owns the window. The calling thread is blocked meanwhile.
EventExecutor& MainThreadExecutor();

// Runs each call at once on the thread that raises the event: the reader
// thread for the server's messages. For handlers that are thread-safe and
// return quickly, since the reader answers no ping while one runs.
EventExecutor& CallingThreadExecutor();

// Where a client delivers its events: `link` for everything about the
// connection (OnConnected, onConnectionDataEvent, OnUpgrade, onConnectError,
// OnDisconnected, onError, onPing), `data` for the server's messages
// (onDataEvent). Both executors must outlive the client.
struct EventDelivery {
  EventExecutor* link = &MainThreadExecutor();
  EventExecutor* data = &MainThreadExecutor();
};

}  // namespace halvern
