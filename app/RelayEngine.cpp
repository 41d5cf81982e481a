#include "app/RelayEngine.h"

#include <algorithm>
#include <type_traits>

namespace halvern::app {

RelayEngine::RelayEngine(int parallel, DeviceExchangeFactory new_exchange, ReplyLink& reply_link)
    : parallel_(static_cast<size_t>(std::clamp(parallel, 1, RelaySettings::kMaxParallel))),
      new_exchange_(std::move(new_exchange)),
      reply_link_(reply_link) {}

RelayEngine::~RelayEngine() {
  Stop();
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
  if (OnAnsweredAtOnce) OnAnsweredAtOnce(job, reply);
  try {
    reply_link_.Send(link, ReplyFrameFor(job, reply));
  } catch (...) {
    // The link is gone; its reader thread ends it.
  }
}

void RelayEngine::Submit(uint64_t link, RelayJob job) {
  std::unique_lock lock(lock_);
  if (stopping_) return;
  DeviceQueue& queue = queues_[job.device];
  DropClosedLinks(queue, link);
  if (queue.waiting.size() >= kMaxWaiting) {
    NoteWaiting(job.device, queue);
    lock.unlock();
    ReplyAtOnce(link, job, BusyReply(job, kMaxWaiting));
    return;
  }
  queue.waiting.push_back({link, std::move(job)});
  NoteWaiting(queue.waiting.back().job.device, queue);
  if (queue.scheduled) return;
  queue.scheduled = true;
  ready_.push_back(queue.waiting.back().job.device);
  StartWorkerIfNeeded();
  // Woken after the lock is released, the worker does not wake only to wait
  // for it.
  lock.unlock();
  work_ready_.notify_one();
}

// Called with lock_ held: a worker for every ready device, up to the bound.
void RelayEngine::StartWorkerIfNeeded() {
  if (ready_.size() <= idle_workers_ || workers_.size() >= parallel_) return;
  workers_.emplace_back([this] { Work(); });
}

// Requests are submitted on the open link, so a request of any other link
// came on one that has closed since (see ReplyLink).
void RelayEngine::DropClosedLinks(DeviceQueue& queue, uint64_t open_link) {
  std::erase_if(queue.waiting,
                [open_link](const Waiting& request) { return request.link != open_link; });
}

void RelayEngine::NoteWaiting(const std::string& device, const DeviceQueue& queue) const {
  if (OnWaiting) OnWaiting(device, queue.waiting.size());
}

void RelayEngine::Stop() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(lock_);
    stopping_ = true;
    ready_.clear();
    for (auto& [device, queue] : queues_) {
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

void RelayEngine::Work() {
  std::unique_ptr<DeviceExchange> exchange;
  std::unique_lock lock(lock_);
  for (;;) {
    ++idle_workers_;
    work_ready_.wait(lock, [this] { return stopping_ || !ready_.empty(); });
    --idle_workers_;
    if (stopping_) break;
    const std::string device = std::move(ready_.front());
    ready_.pop_front();
    // The queue stays while scheduled: only the worker that holds its turn
    // erases it.
    DeviceQueue& queue = queues_[device];
    if (!queue.waiting.empty()) {
      Waiting request = std::move(queue.waiting.front());
      queue.waiting.pop_front();
      NoteWaiting(device, queue);
      const size_t waiting_after = queue.waiting.size();
      lock.unlock();
      Relay(request, waiting_after, exchange);
      lock.lock();
    }
    if (stopping_) continue;
    if (queue.waiting.empty()) {
      queues_.erase(device);
    } else {
      ready_.push_back(device);
      work_ready_.notify_one();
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

void RelayEngine::Relay(Waiting& request, size_t waiting_after,
                        std::unique_ptr<DeviceExchange>& exchange) {
  if (!reply_link_.IsOpen(request.link)) return;
  const auto started = std::chrono::steady_clock::now();
  DeviceOutcome outcome = Exchange(request.job, exchange);
  const DeviceOutcome::Kind kind = outcome.kind;
  const std::optional<ReplyContent> reply = ReplyContentFor(request.job, std::move(outcome));
  if (OnOutcome) {
    OnOutcome({request.job, kind, reply, std::chrono::steady_clock::now() - started, waiting_after});
  }
  if (!reply) return;
  try {
    reply_link_.Send(request.link, ReplyFrameFor(request.job, *reply));
  } catch (...) {
    // The link broke while sending: its reader thread ends it.
  }
}

}  // namespace halvern::app
