#pragma once

#include <atomic>
#include <thread>

#include "platform/thread/OneTimeEvent.h"

namespace halvern {

class TSimpleWebSocketClient;

// The reader thread of one connection of a TSimpleWebSocketClient. It starts
// at once and runs the client's ReadData, reports a failure through onError
// and the debugger output, and ends the connection when it stopped by itself.
//
// Lifetime: the client owns the object (its FReader, or while a reader that
// ended its connection finishes, a slot of its own) and must outlive it. The
// destructor joins the thread; whoever destroys the object waits for it with
// WaitFor first when on the main thread, so the thread's hand-overs are served.
class TSimpleWebSocketClientThread {
 public:
  explicit TSimpleWebSocketClientThread(TSimpleWebSocketClient& client);
  ~TSimpleWebSocketClientThread();
  TSimpleWebSocketClientThread(const TSimpleWebSocketClientThread&) = delete;
  TSimpleWebSocketClientThread& operator=(const TSimpleWebSocketClientThread&) = delete;

  // Asks the thread to stop. The body never looks: it stops because closing
  // the connection makes its pending read fail.
  void Terminate() { FTerminated = true; }

  // Whether the body has ended (the thread may still be returning).
  bool Finished() const { return FFinished.IsSet(); }

  // Waits until the body has ended. On the main thread it keeps serving the
  // calls the reader hands over meanwhile, so the two never wait for each other.
  void WaitFor();

  bool IsCurrent() const { return std::this_thread::get_id() == FThread.get_id(); }

 private:
  void Execute();
  void Finish();

  TSimpleWebSocketClient& FClient;
  std::atomic<bool> FTerminated{false};
  platform::OneTimeEvent FFinished;
  std::thread FThread;  // last: the thread starts once the fields above exist
};

}  // namespace halvern
