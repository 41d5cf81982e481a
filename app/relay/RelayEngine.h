#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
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

#include "app/devices/DeviceExchange.h"
#include "app/devices/DeviceTable.h"
#include "app/relay/RelayMessage.h"
#include "app/relay/RelayPolicy.h"
#include "app/relay/RelaySettings.h"

namespace halvern::app {

// Where the engine's replies go: the WebSocket link that carried each
// request, named by a number of its own. At most one link is open at a time,
// and a link whose end has begun never opens again. Both functions are called from the engine's
// threads and from the thread that hands it messages, never with the engine's lock held.
class ReplyLink {
 public:
  virtual ~ReplyLink() = default;
  // Whether `link` is still the open link.
  virtual bool IsOpen(uint64_t link) const = 0;
  // Sends `frame` on `link` when that is still the open link and returns
  // true, else drops it and returns false. May raise the transport's failure.
  virtual bool Send(uint64_t link, TextSource& frame) = 0;
};

// How one exchange went, for whoever counts them (see RelayEngine::OnOutcome):
// the reply the server is told, and whether it went out.
struct RelayRecord {
  const RelayJob& job;
  DeviceOutcome::Kind kind;
  std::optional<int> status;  // the reply's; none for an aborted exchange (no reply)
  size_t body_bytes = 0;      // of the device's answer, when it answered
  std::string reason;         // the bridge's own reply, when it answered for the device
  std::chrono::steady_clock::duration duration;  // of the exchange
  size_t waiting = 0;                            // requests still waiting for the same device
  bool sent = false;                             // the reply went out on the request's link
};

// Starts a thread that runs `work` and returns it, joinable; raises what
// std::thread raises when no thread can be started (std::system_error).
using ThreadFactory = std::function<std::thread(std::function<void()> work)>;

// The program's ThreadFactory: a std::thread.
std::thread StartStdThread(std::function<void()> work);

// Relays the server's request messages: reads each on the thread that
// hands it over (the link's reader), answers at once what needs no device,
// and makes the device exchanges on worker threads: one queue per device, at
// most one exchange per device at a time in arrival order (so a device's
// replies come back in the order of its requests), and up to `parallel`
// exchanges with different devices at once, each on a worker thread of its
// own (started as needed through the thread factory, at most `parallel`).
// Each worker keeps one exchange (from `new_exchange`) for all its requests.
//
// Bounds, each answered at once with 503 and a one-line reason: a device
// with kMaxWaiting requests waiting; a request whose bytes (HeldBytes) would
// take the requests the engine holds, waiting or being relayed, for all
// devices together past `max_waiting_bytes`; a request whose device would
// need a new worker that cannot be started (its device's queue is left as if
// the request had never come).
//
// A worker's turn never ends the program or strands its device: whatever
// fails after the exchange (the reply's making, OnOutcome) is answered 502
// naming the device when nothing was sent for the request yet, and is told
// to OnFailedTurn; the worker then takes its next request.
//
// Replies belong to the link that carried the request: a request whose link
// has closed before its turn is dropped without asking the device, and the
// reply of an exchange whose link closed meanwhile is dropped by the link.
//
// Threads: Take and Submit are called by one thread at a time (the link's
// reader); Stop and the destructor by another (the main thread). The workers
// call the exchanges, `reply_link`, OnOutcome and OnFailedTurn. The engine
// must be stopped (Stop or the destructor) before `reply_link` goes.
class RelayEngine {
 public:
  static constexpr size_t kMaxWaiting = 32;

  // The bounds are `relay`'s parallel and max_waiting_bytes, brought into
  // their ranges (RelaySettings).
  RelayEngine(const RelaySettings& relay, DeviceExchangeFactory new_exchange, ReplyLink& reply_link,
              ThreadFactory start_thread = StartStdThread);
  // Stops the engine.
  ~RelayEngine();
  RelayEngine(const RelayEngine&) = delete;
  RelayEngine& operator=(const RelayEngine&) = delete;

  // The bytes a request holds while the engine keeps it: its id, device
  // name, URL and body.
  static size_t HeldBytes(const RelayJob& job);

  // Queues `job`, which came on `link`, behind its device's earlier requests
  // and returns at once; a request over one of the bounds gets its 503 sent
  // on `link` instead, on this thread. After Stop it does nothing.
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

  // Called on a worker after each exchange with a device, once its reply has
  // gone out or could not (RelayRecord::sent). Set before the first Submit.
  std::function<void(const RelayRecord&)> OnOutcome;
  // Called on Take's or Submit's thread for a request that the bridge answers
  // itself without asking its device (500, 404, 503...), once the reply has
  // gone out (`sent`) or could not. Set before the first Submit.
  std::function<void(const RelayJob& job, const ReplyContent& reply, bool sent)> OnAnsweredAtOnce;
  // Called on a worker whose turn for `job` failed after the exchange, with
  // the failure: `replied` when the 502 went out for it, false when a reply
  // had gone out already or not even the 502 could be made. Set before the
  // first Submit.
  std::function<void(const RelayJob& job, const std::exception_ptr& failure, bool replied)>
      OnFailedTurn;
  // Makes the frame of a device's reply on a worker: ReplyFrameFor, unless
  // a test puts a failing one here. Set before the first Submit.
  std::function<ReplyText(const RelayJob& job, ReplyContent reply)> DeviceReplyFrame =
      ReplyFrameFor;
  // Called whenever the number of requests waiting for a device changes,
  // with the engine's lock held: it must only note the number (no waiting,
  // no call back into the engine). Set before the first Submit.
  std::function<void(const std::string& device, size_t waiting)> OnWaiting;

 private:
  struct Waiting {
    uint64_t link;
    RelayJob job;
    size_t bytes;  // HeldBytes(job), counted in held_bytes_ until the turn ends
  };
  struct DeviceQueue {
    std::deque<Waiting> waiting;
    // In ready_ or with an exchange running: a worker will look at it again.
    bool scheduled = false;
  };

  void Work();
  // With lock_ held (through `lock`): the device whose turn comes next,
  // waiting for one; nothing once the engine stops.
  std::optional<std::string> NextDevice(std::unique_lock<std::mutex>& lock);
  // With lock_ held: gives `device`'s next turn to the first free worker;
  // false when even that could not be noted (no memory), and the caller
  // keeps the turn.
  bool PassTurn(std::string& device) noexcept;
  // Worker: one request's whole turn; raises nothing.
  void Serve(const Waiting& request, size_t waiting_after,
             std::unique_ptr<DeviceExchange>& exchange) noexcept;
  // Worker: one request to its reply, through the worker's `exchange`,
  // which is replaced when it failed; `sent` turns true once a reply went
  // to the link.
  void Relay(const Waiting& request, size_t waiting_after,
             std::unique_ptr<DeviceExchange>& exchange, bool& sent);
  void TurnFailed(const Waiting& request, const std::exception_ptr& failure, bool sent) noexcept;
  DeviceOutcome Exchange(const RelayJob& job, std::unique_ptr<DeviceExchange>& exchange);
  void ReplyAtOnce(uint64_t link, const RelayJob& job, const ReplyContent& reply);
  // Whether the frame went out; a failure of the link is its reader's to end.
  bool SendFrame(uint64_t link, ReplyText frame);
  // With lock_ held: the 503 for `job`, of `bytes`, when a bound refuses it.
  std::optional<ReplyContent> OverABound(const DeviceQueue& queue, const RelayJob& job,
                                         size_t bytes) const;
  // With lock_ held: takes back the request just queued for a device that
  // was not scheduled before it.
  Waiting Unqueue(const std::string& device);
  // With lock_ held: requests of links other than `open_link` (closed ones)
  // no longer count as waiting.
  void DropClosedLinks(DeviceQueue& queue, uint64_t open_link);
  // Worker: its exchange, known to Stop (for the abort) while registered.
  bool Register(DeviceExchange* exchange);
  void Unregister(DeviceExchange* exchange);
  // With lock_ held: tells OnWaiting the queue's length; raises nothing.
  void NoteWaiting(const std::string& device, const DeviceQueue& queue) const noexcept;
  // With lock_ held: a worker for every ready device, up to the bound; the
  // failure of a start that failed.
  std::exception_ptr StartWorkerIfNeeded();

  const size_t parallel_;
  const size_t max_waiting_bytes_;
  const DeviceExchangeFactory new_exchange_;
  const ThreadFactory start_thread_;
  ReplyLink& reply_link_;

  std::mutex lock_;
  std::condition_variable work_ready_;
  std::map<std::string, DeviceQueue> queues_;  // guarded by lock_
  std::deque<std::string> ready_;              // guarded: devices whose turn it is
  std::set<DeviceExchange*> exchanges_;        // guarded: every worker's exchange
  size_t held_bytes_ = 0;                      // guarded: HeldBytes of every request kept
  size_t idle_workers_ = 0;                    // guarded by lock_
  bool stopping_ = false;                      // guarded by lock_
  std::vector<std::thread> workers_;           // guarded; room for parallel_ from the start
};

}  // namespace halvern::app
