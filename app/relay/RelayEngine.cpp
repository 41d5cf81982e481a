#include "app/relay/RelayEngine.h"

#include <algorithm>
#include <type_traits>

namespace halvern::app {

std::thread StartStdThread(std::function<void()> work) {
  return std::thread(std::move(work));
}

RelayEngine::RelayEngine(const RelaySettings& relay, DeviceExchangeFactory new_exchange,
                         ReplyLink& reply_link, ThreadFactory start_thread)
    : parallel_(static_cast<size_t>(std::clamp(relay.parallel, 1, RelaySettings::kMaxParallel))),
      max_waiting_bytes_(std::clamp(relay.max_waiting_bytes, RelaySettings::kMinMaxWaitingBytes,
                                    RelaySettings::kMaxMaxWaitingBytes)),
      new_exchange_(std::move(new_exchange)),
      start_thread_(std::move(start_thread)),
      reply_link_(reply_link) {
  // A started thread is never lost to a failed allocation: its place is there.
  workers_.reserve(parallel_);
}

RelayEngine::~RelayEngine() {
  Stop();
}

size_t RelayEngine::HeldBytes(const RelayJob& job) {
  return job.id.size() + job.device.size() + job.request.url.size() +
         (job.request.body ? job.request.body->size() : 0);
}

std::optional<RelayRefusal> RelayEngine::Take(uint64_t link, std::string_view message,
                                              const DeviceTable& devices, size_t max_body) {
  RelayDecision decision = ReadRelayMessage(message, devices, max_body);
  return std::visit(
      [&](auto& read) -> std::optional<RelayRefusal> {
        using Read = std::decay_t<decltype(read)>;
        if constexpr (std::is_same_v<Read, AnswerAtOnce>) {
          ReplyAtOnce(link, read.job, read.reply);
        } else if constexpr (std::is_same_v<Read, RelayJob>) {
          Submit(link, std::move(read));
        } else if constexpr (std::is_same_v<Read, RelayRefusal>) {
          return std::move(read);
        }
        return std::nullopt;
      },
      decision);
}

void RelayEngine::ReplyAtOnce(uint64_t link, const RelayJob& job, const ReplyContent& reply) {
  {
    std::lock_guard lock(lock_);
    if (stopping_) return;
  }
  const bool sent = SendFrame(link, ReplyFrameFor(job, reply));
  if (OnAnsweredAtOnce) OnAnsweredAtOnce(job, reply, sent);
}

bool RelayEngine::SendFrame(uint64_t link, ReplyText frame) {
  try {
    return reply_link_.Send(link, frame);
  } catch (...) {
    return false;  // the link is gone; its reader thread ends it
  }
}

std::optional<ReplyContent> RelayEngine::OverABound(const DeviceQueue& queue, const RelayJob& job,
                                                    size_t bytes) const {
  if (queue.waiting.size() >= kMaxWaiting) return BusyReply(job, kMaxWaiting);
  if (bytes > max_waiting_bytes_ - held_bytes_) return OverMemoryReply(job, max_waiting_bytes_);
  return std::nullopt;
}

void RelayEngine::Submit(uint64_t link, RelayJob job) {
  std::unique_lock lock(lock_);
  if (stopping_) return;
  const std::string device = job.device;
  DeviceQueue& queue = queues_[device];
  DropClosedLinks(queue, link);
  const size_t bytes = HeldBytes(job);
  if (std::optional<ReplyContent> refusal = OverABound(queue, job, bytes)) {
    NoteWaiting(device, queue);
    lock.unlock();
    ReplyAtOnce(link, job, *refusal);
    return;
  }
  queue.waiting.push_back({link, std::move(job), bytes});
  held_bytes_ += bytes;
  NoteWaiting(device, queue);
  if (queue.scheduled) return;
  ready_.push_back(device);
  queue.scheduled = true;
  if (const std::exception_ptr failure = StartWorkerIfNeeded()) {
    const Waiting refused = Unqueue(device);
    lock.unlock();
    ReplyAtOnce(link, refused.job, NoWorkerReply(refused.job, failure));
    return;
  }
  // Woken after the lock is released, the worker does not wake only to wait
  // for it.
  lock.unlock();
  work_ready_.notify_one();
}

RelayEngine::Waiting RelayEngine::Unqueue(const std::string& device) {
  ready_.pop_back();
  DeviceQueue& queue = queues_[device];
  Waiting request = std::move(queue.waiting.back());
  queue.waiting.pop_back();
  held_bytes_ -= request.bytes;
  NoteWaiting(device, queue);
  queues_.erase(device);  // it held this request alone
  return request;
}

std::exception_ptr RelayEngine::StartWorkerIfNeeded() {
  if (ready_.size() <= idle_workers_ || workers_.size() >= parallel_) return nullptr;
  try {
    workers_.push_back(start_thread_([this] { Work(); }));
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// Requests are submitted on the open link, so a request of any other link
// came on one that has closed since (see ReplyLink).
void RelayEngine::DropClosedLinks(DeviceQueue& queue, uint64_t open_link) {
  std::erase_if(queue.waiting, [this, open_link](const Waiting& request) {
    if (request.link == open_link) return false;
    held_bytes_ -= request.bytes;
    return true;
  });
}

void RelayEngine::NoteWaiting(const std::string& device, const DeviceQueue& queue) const noexcept {
  try {
    if (OnWaiting) OnWaiting(device, queue.waiting.size());
  } catch (...) {
    // A number that could not be noted (no memory for a new gauge) is only
    // not shown; the queue itself is whole.
  }
}

void RelayEngine::Stop() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(lock_);
    stopping_ = true;
    ready_.clear();
    for (auto& [device, queue] : queues_) {
      for (const Waiting& request : queue.waiting) held_bytes_ -= request.bytes;
      queue.waiting.clear();
      NoteWaiting(device, queue);
    }
    for (DeviceExchange* exchange : exchanges_) exchange->Abort();
    workers.swap(workers_);
  }
  work_ready_.notify_all();
  for (std::thread& worker : workers) worker.join();
}

void RelayEngine::CloseKeptConnections() {
  std::lock_guard lock(lock_);
  for (DeviceExchange* exchange : exchanges_) exchange->CloseKeptConnections();
}

bool RelayEngine::Register(DeviceExchange* exchange) {
  std::lock_guard lock(lock_);
  if (stopping_) return false;
  exchanges_.insert(exchange);
  return true;
}

void RelayEngine::Unregister(DeviceExchange* exchange) {
  std::lock_guard lock(lock_);
  exchanges_.erase(exchange);
}

std::optional<std::string> RelayEngine::NextDevice(std::unique_lock<std::mutex>& lock) {
  ++idle_workers_;
  work_ready_.wait(lock, [this] { return stopping_ || !ready_.empty(); });
  --idle_workers_;
  if (stopping_) return std::nullopt;
  std::string device = std::move(ready_.front());
  ready_.pop_front();
  return device;
}

bool RelayEngine::PassTurn(std::string& device) noexcept {
  try {
    ready_.push_back(std::move(device));
  } catch (...) {
    return false;  // the deque is as it was, and `device` whole
  }
  work_ready_.notify_one();
  return true;
}

void RelayEngine::Work() {
  std::unique_ptr<DeviceExchange> exchange;
  std::unique_lock lock(lock_);
  std::optional<std::string> device;  // the device whose turn this worker holds
  while (device || (device = NextDevice(lock))) {
    // The queue stays while scheduled: only the worker that holds its turn
    // erases it.
    DeviceQueue& queue = queues_[*device];
    if (!queue.waiting.empty()) {
      std::optional<Waiting> request(std::move(queue.waiting.front()));
      queue.waiting.pop_front();
      NoteWaiting(*device, queue);
      const size_t waiting_after = queue.waiting.size();
      lock.unlock();
      Serve(*request, waiting_after, exchange);
      const size_t bytes = request->bytes;
      request.reset();  // its memory goes before the count says so
      lock.lock();
      held_bytes_ -= bytes;
    }
    if (stopping_) break;
    if (queue.waiting.empty()) {
      queues_.erase(*device);
      device.reset();
    } else if (PassTurn(*device)) {
      device.reset();
    }
  }
  lock.unlock();
  if (exchange) Unregister(exchange.get());
}

// The worker's exchange, made on its first request and known to Stop from
// then on, so that Stop can abort it.
DeviceOutcome RelayEngine::Exchange(const RelayJob& job,
                                    std::unique_ptr<DeviceExchange>& exchange) {
  try {
    if (!exchange) {
      exchange = new_exchange_();
      if (!Register(exchange.get())) {
        exchange.reset();
        return {.kind = DeviceOutcome::Kind::kAborted, .status = 0, .body = {}, .reason = {}};
      }
    }
    return exchange->Exchange(job.request);
  } catch (...) {
    // An exchange that failed in an unforeseen way (out of memory near the
    // body cap, for one) is not used again; the worker carries on.
    if (exchange) {
      Unregister(exchange.get());
      exchange.reset();
    }
    return FailedExchange(std::current_exception());
  }
}

void RelayEngine::Serve(const Waiting& request, size_t waiting_after,
                        std::unique_ptr<DeviceExchange>& exchange) noexcept {
  bool sent = false;
  try {
    Relay(request, waiting_after, exchange, sent);
  } catch (...) {
    TurnFailed(request, std::current_exception(), sent);
  }
}

void RelayEngine::TurnFailed(const Waiting& request, const std::exception_ptr& failure,
                             bool sent) noexcept {
  bool replied = false;
  try {
    if (!sent) {
      replied = SendFrame(request.link,
                          ReplyFrameFor(request.job, FailedTurnReply(request.job, failure)));
    }
  } catch (...) {
    // Not even the 502 could be made (no memory): the hook below says so.
  }
  try {
    if (OnFailedTurn) OnFailedTurn(request.job, failure, replied);
  } catch (...) {
    // Nothing is left to tell; the worker carries on.
  }
}

void RelayEngine::Relay(const Waiting& request, size_t waiting_after,
                        std::unique_ptr<DeviceExchange>& exchange, bool& sent) {
  if (!reply_link_.IsOpen(request.link)) return;
  const auto started = std::chrono::steady_clock::now();
  DeviceOutcome outcome = Exchange(request.job, exchange);
  const DeviceOutcome::Kind kind = outcome.kind;
  std::optional<ReplyContent> reply = ReplyContentFor(request.job, std::move(outcome));
  RelayRecord record{
      request.job,   kind, std::nullopt, 0, {}, std::chrono::steady_clock::now() - started,
      waiting_after, false};
  if (reply) {
    record.status = reply->status;
    if (kind == DeviceOutcome::Kind::kAnswered) {
      record.body_bytes = reply->body.size();
    } else {
      record.reason = reply->body;  // the bridge's own words, a line
    }
    // The frame takes the body and converts it as it goes out.
    ReplyText frame = DeviceReplyFrame(request.job, std::move(*reply));
    sent = true;
    record.sent = SendFrame(request.link, std::move(frame));
  }
  if (OnOutcome) OnOutcome(record);
}

}  // namespace halvern::app
