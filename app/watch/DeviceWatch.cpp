#include "app/watch/DeviceWatch.h"

#include <algorithm>

namespace halvern::app::watch {

namespace {

constexpr int kFirstErrorStatus = 400;

}  // namespace

void DeviceWatch::Add(DeviceFacts facts) {
  std::lock_guard lock(lock_);
  if (index_.contains(facts.name)) return;
  index_.emplace(facts.name, records_.size());
  records_.push_back(Record{});
  records_.back().state.facts = std::move(facts);
}

DeviceWatch::Record* DeviceWatch::Find(std::string_view device) {
  const auto found = index_.find(device);
  return found == index_.end() ? nullptr : &records_[found->second];
}

void DeviceWatch::Answered(std::string_view device, int status,
                           std::optional<std::chrono::nanoseconds> took, std::string_view reason) {
  const auto now = std::chrono::system_clock::now();
  std::lock_guard lock(lock_);
  Record* record = Find(device);
  if (!record) return;
  DeviceState& state = record->state;
  ++state.requests;
  state.last_status = status;
  state.last_at = now;
  if (status >= kFirstErrorStatus) {
    ++state.errors;
    state.last_error = reason.empty() ? "HTTP " + std::to_string(status) : std::string(reason);
  }
  if (took) {
    record->recent[record->next] = *took;
    record->next = (record->next + 1) % kRecentExchanges;
    record->recent_count = std::min(record->recent_count + 1, kRecentExchanges);
  }
}

// The median (the upper one of an even count) and the slowest of the
// recent exchanges, into `state`. Worked out when the page is read, not per
// exchange: the relay pays only for noting the time.
void DeviceWatch::Summarise(const Record& record, DeviceState& state) {
  if (record.recent_count == 0) return;
  std::array<std::chrono::nanoseconds, kRecentExchanges> sorted = record.recent;
  const auto end = sorted.begin() + static_cast<std::ptrdiff_t>(record.recent_count);
  const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(record.recent_count / 2);
  std::nth_element(sorted.begin(), middle, end);
  state.median = *middle;
  state.slowest = *std::max_element(sorted.begin(), end);
}

void DeviceWatch::Waiting(std::string_view device, int64_t waiting) {
  std::lock_guard lock(lock_);
  if (Record* record = Find(device)) record->state.waiting = waiting;
}

std::vector<DeviceState> DeviceWatch::Read() const {
  std::lock_guard lock(lock_);
  std::vector<DeviceState> states;
  states.reserve(records_.size());
  for (const Record& record : records_) {
    states.push_back(record.state);
    Summarise(record, states.back());
  }
  return states;
}

}  // namespace halvern::app::watch
