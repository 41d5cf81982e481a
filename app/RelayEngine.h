#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/DeviceExchange.h"
#include "app/RelaySettings.h"
#include "app/RequestRelay.h"

namespace halvern::app {

// Where the engine's replies go: the WebSocket link that carried each
// request, named by a number that changes whenever a link closes or opens.
// Both functions are called from the engine's threads, never while the
// engine's lock is held by the caller's thread in a way that could block it.
class TReplyLink {
 public:
  virtual ~TReplyLink() = default;
  // Whether `link` is still the open link.
  virtual bool IsOpen(uint64_t link) const = 0;
  // Sends `frame` on `link` when that is still the open link, else drops it.
  // May raise the transport's failure.
  virtual void Send(uint64_t link, const std::string& frame) = 0;
};

// How one exchange went, for whoever counts them (see TRelayEngine::OnOutcome).
struct TRelayRecord {
  const TRelayJob& job;
  const TDeviceOutcome& outcome;
  std::chrono::steady_clock::duration duration;
  size_t waiting;  // requests still waiting for the same device
};

// Makes the bridge's device exchanges off the main thread: one queue per
// device, at most one exchange per device at a time in arrival order (so a
// device's replies come back in the order of its requests), and up to
// `parallel` exchanges with different devices at once, each on a worker
// thread of its own (started as needed, at most `parallel`). A device with
// kMaxWaiting requests waiting answers the next one at once with 503.
//
// Replies belong to the link that carried the request: a request whose link
// has closed before its turn is dropped without asking the device, and the
// reply of an exchange whose link closed meanwhile is dropped by the link.
//
// Threads: Submit and Stop are called on one thread (the main thread); the
// workers call the exchanges, `reply_link` and OnOutcome. The engine must be
// stopped (Stop or the destructor) before `reply_link` goes.
class TRelayEngine {
 public:
  static constexpr size_t kMaxWaiting = 32;

  // `parallel` is brought into 1..TRelaySettings::kMaxParallel.
  TRelayEngine(int parallel, DeviceExchangeFactory new_exchange, TReplyLink& reply_link);
  // Stops the engine.
  ~TRelayEngine();
  TRelayEngine(const TRelayEngine&) = delete;
  TRelayEngine& operator=(const TRelayEngine&) = delete;

  // Queues `job`, which came on `link`, behind its device's earlier requests
  // and returns at once; a device with kMaxWaiting requests waiting gets
  // the busy reply (503) sent on `link` instead, on this thread. After Stop
  // it does nothing.
  void Submit(uint64_t link, TRelayJob job);

  // Reads one request message that came on `link` (ReadRelayMessage, which
  // may raise: such a message gets no reply), sends its immediate reply if
  // it has one, and submits its exchange.
  void SubmitMessage(uint64_t link, std::string_view message, const TDeviceTable& devices,
                     size_t max_body);

  // Takes no further requests, drops the waiting ones, aborts the running
  // exchanges (their replies are dropped) and joins every worker.
  void Stop();

  // Called on a worker after each exchange with a device, before its reply
  // is sent. Set before the first Submit.
  std::function<void(const TRelayRecord&)> OnOutcome;
  // Called on Submit's thread for a request answered busy (503), before the
  // reply is sent. Set before the first Submit.
  std::function<void(const TRelayJob& job)> OnBusy;
  // Called whenever the number of requests waiting for a device changes,
  // with the engine's lock held: it must only note the number (no waiting,
  // no call back into the engine). Set before the first Submit.
  std::function<void(const std::string& device, size_t waiting)> OnWaiting;

 private:
  struct Waiting {
    uint64_t link;
    TRelayJob job;
  };
  struct DeviceQueue {
    std::deque<Waiting> waiting;
    // In ready_ or with an exchange running: a worker will look at it again.
    bool scheduled = false;
  };

  void Work();
  void Relay(Waiting& request, size_t waiting_after);
  void DropClosedLinks(DeviceQueue& queue);
  // With lock_ held: tells OnWaiting the queue's length.
  void NoteWaiting(const std::string& device, const DeviceQueue& queue) const;
  void StartWorkerIfNeeded();

  const size_t parallel_;
  const DeviceExchangeFactory new_exchange_;
  TReplyLink& reply_link_;

  std::mutex lock_;
  std::condition_variable work_ready_;
  std::map<std::string, DeviceQueue> queues_;     // guarded by lock_
  std::deque<std::string> ready_;                 // guarded: devices whose turn it is
  std::set<TDeviceExchange*> running_;            // guarded by lock_
  size_t idle_workers_ = 0;                       // guarded by lock_
  bool stopping_ = false;                         // guarded by lock_
  std::vector<std::thread> workers_;              // Submit's and Stop's thread only
};

}  // namespace halvern::app
