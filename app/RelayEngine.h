#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/DeviceExchange.h"
#include "app/DeviceTable.h"
#include "app/RelayMessage.h"
#include "app/RelayPolicy.h"
#include "app/RelaySettings.h"

namespace halvern::app {

// Where the engine's replies go: the WebSocket link that carried each
// request, named by a number of its own. At most one link is open at a time,
// and a link whose end has begun never opens again. Both functions are called from the engine's threads and from the
// thread that hands it messages, never with the engine's lock held.
class ReplyLink {
 public:
  virtual ~ReplyLink() = default;
  // Whether `link` is still the open link.
  virtual bool IsOpen(uint64_t link) const = 0;
  // Sends `frame` on `link` when that is still the open link, else drops it.
  // May raise the transport's failure.
  virtual void Send(uint64_t link, const std::string& frame) = 0;
};

// How one exchange went, for whoever counts them (see RelayEngine::OnOutcome):
// the reply the server is told (none for an aborted exchange).
struct RelayRecord {
  const RelayJob& job;
  DeviceOutcome::Kind kind;
  const std::optional<ReplyContent>& reply;
  std::chrono::steady_clock::duration duration;
  size_t waiting;  // requests still waiting for the same device
};

// Relays the server's request messages: reads each on the thread that
// hands it over (the link's reader), answers at once what needs no device,
// and makes the device exchanges on worker threads: one queue per device, at
// most one exchange per device at a time in arrival order (so a device's
// replies come back in the order of its requests), and up to `parallel`
// exchanges with different devices at once, each on a worker thread of its
// own (started as needed, at most `parallel`). Each worker keeps one
// exchange (from `new_exchange`) for all its requests. A device with
// kMaxWaiting requests waiting answers the next one at once with 503.
//
// Replies belong to the link that carried the request: a request whose link
// has closed before its turn is dropped without asking the device, and the
// reply of an exchange whose link closed meanwhile is dropped by the link.
//
// Threads: Take and Submit are called by one thread at a time (the link's
// reader); Stop and the destructor by another (the main thread). The workers
// call the exchanges, `reply_link` and OnOutcome. The engine must be stopped
// (Stop or the destructor) before `reply_link` goes.
class RelayEngine {
 public:
  static constexpr size_t kMaxWaiting = 32;

  // `parallel` is brought into 1..RelaySettings::kMaxParallel.
  RelayEngine(int parallel, DeviceExchangeFactory new_exchange, ReplyLink& reply_link);
  // Stops the engine.
  ~RelayEngine();
  RelayEngine(const RelayEngine&) = delete;
  RelayEngine& operator=(const RelayEngine&) = delete;

  // Queues `job`, which came on `link`, behind its device's earlier requests
  // and returns at once; a device with kMaxWaiting requests waiting gets
  // the busy reply (503) sent on `link` instead, on this thread. After Stop
  // it does nothing.
  void Submit(uint64_t link, RelayJob job);

  // Reads one request message that came on `link` (ReadRelayMessage) and
  // acts on it: sends its immediate reply on this thread or submits its
  // exchange. A message that may not be relayed comes back as the refusal
  // the link must end with; nothing is sent for it.
  std::optional<RelayRefusal> Take(uint64_t link, std::string_view message,
                                   const DeviceTable& devices, size_t max_body);

  // Takes no further requests, drops the waiting ones, aborts the running
  // exchanges (their replies are dropped) and joins every worker.
  void Stop();

  // Any thread: closes the connections the exchanges keep for the devices'
  // next requests (the link was stopped); the engine goes on.
  void CloseKeptConnections();

  // Called on a worker after each exchange with a device, before its reply
  // is sent. Set before the first Submit.
  std::function<void(const RelayRecord&)> OnOutcome;
  // Called on Take's or Submit's thread for a request that the bridge answers
  // itself without asking its device (500, 404, 503...), before the reply is
  // sent. Set before the first Submit.
  std::function<void(const RelayJob& job, const ReplyContent& reply)> OnAnsweredAtOnce;
  // Called whenever the number of requests waiting for a device changes,
  // with the engine's lock held: it must only note the number (no waiting,
  // no call back into the engine). Set before the first Submit.
  std::function<void(const std::string& device, size_t waiting)> OnWaiting;

 private:
  struct Waiting {
    uint64_t link;
    RelayJob job;
  };
  struct DeviceQueue {
    std::deque<Waiting> waiting;
    // In ready_ or with an exchange running: a worker will look at it again.
    bool scheduled = false;
  };

  void Work();
  // Worker: one request to its reply, through the worker's `exchange`,
  // which is replaced when it failed.
  void Relay(Waiting& request, size_t waiting_after, std::unique_ptr<DeviceExchange>& exchange);
  DeviceOutcome Exchange(const RelayJob& job, std::unique_ptr<DeviceExchange>& exchange);
  void ReplyAtOnce(uint64_t link, const RelayJob& job, const ReplyContent& reply);
  // With lock_ held: requests of links other than `open_link` (closed ones)
  // no longer count as waiting.
  void DropClosedLinks(DeviceQueue& queue, uint64_t open_link);
  // Worker: its exchange, known to Stop (for the abort) while registered.
  bool Register(DeviceExchange* exchange);
  void Unregister(DeviceExchange* exchange);
  // With lock_ held: tells OnWaiting the queue's length.
  void NoteWaiting(const std::string& device, const DeviceQueue& queue) const;
  void StartWorkerIfNeeded();

  const size_t parallel_;
  const DeviceExchangeFactory new_exchange_;
  ReplyLink& reply_link_;

  std::mutex lock_;
  std::condition_variable work_ready_;
  std::map<std::string, DeviceQueue> queues_;     // guarded by lock_
  std::deque<std::string> ready_;                 // guarded: devices whose turn it is
  std::set<DeviceExchange*> exchanges_;           // guarded: every worker's exchange
  size_t idle_workers_ = 0;                       // guarded by lock_
  bool stopping_ = false;                         // guarded by lock_
  std::vector<std::thread> workers_;              // guarded by lock_
};

}  // namespace halvern::app
