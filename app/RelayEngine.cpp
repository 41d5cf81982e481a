#include "app/RelayEngine.h"

#include <algorithm>
#include <optional>

namespace halvern::app {

TRelayEngine::TRelayEngine(int parallel, DeviceExchangeFactory new_exchange,
                           TReplyLink& reply_link)
    : parallel_(static_cast<size_t>(std::clamp(parallel, 1, TRelaySettings::kMaxParallel))),
      new_exchange_(std::move(new_exchange)),
      reply_link_(reply_link) {}

TRelayEngine::~TRelayEngine() {
  Stop();
}

void TRelayEngine::Submit(uint64_t link, TRelayJob job) {
  std::unique_lock lock(lock_);
  if (stopping_) return;
  DeviceQueue& queue = queues_[job.device];
  DropClosedLinks(queue);
  if (queue.waiting.size() >= kMaxWaiting) {
    NoteWaiting(job.device, queue);
    lock.unlock();
    if (OnBusy) OnBusy(job);
    try {
      reply_link_.Send(link, BusyReply(job, kMaxWaiting));
    } catch (...) {
      // The link is gone; its reader thread ends it.
    }
    return;
  }
  queue.waiting.push_back({link, std::move(job)});
  NoteWaiting(queue.waiting.back().job.device, queue);
  if (!queue.scheduled) {
    queue.scheduled = true;
    ready_.push_back(queue.waiting.back().job.device);
    StartWorkerIfNeeded();
    work_ready_.notify_one();
  }
}

void TRelayEngine::SubmitMessage(uint64_t link, std::string_view message,
                                 const TDeviceTable& devices, size_t max_body) {
  TRelayMessage read = ReadRelayMessage(message, devices, max_body);
  if (read.reply) reply_link_.Send(link, *read.reply);
  if (read.job) Submit(link, std::move(*read.job));
}

// Called with lock_ held: a worker for every ready device, up to the bound.
void TRelayEngine::StartWorkerIfNeeded() {
  if (ready_.size() <= idle_workers_ || workers_.size() >= parallel_) return;
  workers_.emplace_back([this] { Work(); });
}

// Requests that came on a link since closed no longer count as waiting.
void TRelayEngine::DropClosedLinks(DeviceQueue& queue) {
  std::erase_if(queue.waiting,
                [this](const Waiting& request) { return !reply_link_.IsOpen(request.link); });
}

void TRelayEngine::NoteWaiting(const std::string& device, const DeviceQueue& queue) const {
  if (OnWaiting) OnWaiting(device, queue.waiting.size());
}

void TRelayEngine::Stop() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(lock_);
    stopping_ = true;
    ready_.clear();
    for (auto& [device, queue] : queues_) {
      queue.waiting.clear();
      NoteWaiting(device, queue);
    }
    for (TDeviceExchange* exchange : running_) exchange->Abort();
    workers.swap(workers_);
  }
  work_ready_.notify_all();
  for (std::thread& worker : workers) worker.join();
}

void TRelayEngine::Work() {
  std::unique_lock lock(lock_);
  for (;;) {
    ++idle_workers_;
    work_ready_.wait(lock, [this] { return stopping_ || !ready_.empty(); });
    --idle_workers_;
    if (stopping_) return;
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
      Relay(request, waiting_after);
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
}

// Worker: one request from its device's queue to its reply. The exchange is
// known to Stop while it runs, so that Stop can abort it.
void TRelayEngine::Relay(Waiting& request, size_t waiting_after) {
  if (!reply_link_.IsOpen(request.link)) return;
  const std::unique_ptr<TDeviceExchange> exchange = new_exchange_();
  {
    std::lock_guard lock(lock_);
    if (stopping_) return;
    running_.insert(exchange.get());
  }
  const auto started = std::chrono::steady_clock::now();
  TDeviceOutcome outcome = exchange->Exchange(request.job.request);
  {
    std::lock_guard lock(lock_);
    running_.erase(exchange.get());
  }
  if (OnOutcome) {
    OnOutcome({request.job, outcome, std::chrono::steady_clock::now() - started, waiting_after});
  }
  const std::optional<std::string> reply = ReplyFor(request.job, std::move(outcome));
  if (!reply) return;
  try {
    reply_link_.Send(request.link, *reply);
  } catch (...) {
    // The link broke while sending: its reader thread ends it.
  }
}

}  // namespace halvern::app
