/*
 * Turns the atomics that other threads count into plain snapshots a status page can write. Writers
 * touch only a metric's own atomics, while MetricsRegistry::Read walks the families in the order
 * they were added and asks each for a FamilySnapshot. A Family fills that from Empty plus one
 * ReadSample per series, and a ComputedGauge calls its function instead. Histograms store separate
 * bucket counts and whole nanoseconds, and become cumulative counts and seconds only when read.
 */
#include "app/watch/Metrics.h"

#include <algorithm>
#include <cmath>

#include "base/Exception.h"

namespace halvern::app::watch {

namespace {

constexpr double kNanosecondsPerSecond = 1e9;

// The bucket bounds in whole nanoseconds, so that a duration is placed by
// integer comparison: exactly 5 ms lands in the 5 ms bucket.
constexpr std::array<int64_t, Histogram::kBounds.size()> BoundsInNanoseconds() {
  std::array<int64_t, Histogram::kBounds.size()> bounds{};
  for (size_t i = 0; i < bounds.size(); ++i) {
    // The cast truncates, so 0.5 is added to round to the nearest nanosecond: a product just under
    // 5000000 would otherwise become 4999999 and push an exact 5 ms into the next bucket.
    bounds[i] = static_cast<int64_t>(Histogram::kBounds[i] * kNanosecondsPerSecond + 0.5);
  }
  return bounds;
}

constexpr auto kBoundsNs = BoundsInNanoseconds();

}  // namespace

void Histogram::Observe(std::chrono::nanoseconds duration) noexcept {
  // A negative duration counts as zero; cast to uint64_t below, it would add a huge number to the
  // sum.
  const int64_t ns = std::max<int64_t>(duration.count(), 0);
  // Finds the first bound that is not less than ns: 5000000 gives index 0 and 5000001 gives 1.
  // Above 60 s the result is end(), index 13, which is the extra last slot of buckets_.
  const size_t bucket = static_cast<size_t>(
      std::lower_bound(kBoundsNs.begin(), kBoundsNs.end(), ns) - kBoundsNs.begin());
  buckets_[bucket].fetch_add(1, std::memory_order_relaxed);
  sum_ns_.fetch_add(static_cast<uint64_t>(ns), std::memory_order_relaxed);
}

Histogram::Snapshot Histogram::Read() const noexcept {
  Snapshot snapshot;
  uint64_t running = 0;
  for (size_t i = 0; i < buckets_.size(); ++i) {
    // Observations of 3 ms, 250 ms and 2 min read as 1 for the first five bounds, 2 from 0.25 to
    // 60, and 3 in the last slot.
    running += buckets_[i].load(std::memory_order_relaxed);
    snapshot.cumulative[i] = running;
  }
  // Taken from the same loads as the buckets, so it matches the last one even while other threads
  // observe. The sum is loaded separately and may differ by observations in progress.
  snapshot.count = running;
  snapshot.sum_seconds =
      static_cast<double>(sum_ns_.load(std::memory_order_relaxed)) / kNanosecondsPerSecond;
  return snapshot;
}

FamilyBase::FamilyBase(std::string name, std::string help, MetricKind kind,
                       std::vector<std::string> label_names)
    : name_(std::move(name)),
      help_(std::move(help)),
      kind_(kind),
      label_names_(std::move(label_names)) {}

FamilySnapshot FamilyBase::Empty() const {
  return FamilySnapshot{name_, help_, kind_, label_names_, {}};
}

// Family::With calls this before it touches the map. The text and JSON writers index label values
// by the position of the label name, so each stored series must have exactly as many values as
// names.
void FamilyBase::CheckLabelCount(size_t count) const {
  if (count != label_names_.size()) {
    throw Exception("Metric " + name_ + " takes " + std::to_string(label_names_.size()) +
                    " label values, not " + std::to_string(count));
  }
}

Sample ReadSample(const std::vector<std::string>& labels, const Counter& metric) {
  return Sample{labels, static_cast<double>(metric.Value()), {}};
}

Sample ReadSample(const std::vector<std::string>& labels, const Gauge& metric) {
  return Sample{labels, static_cast<double>(metric.Value()), {}};
}

Sample ReadSample(const std::vector<std::string>& labels, const Histogram& metric) {
  Sample sample{labels, 0, metric.Read()};
  // Uses the snapshot already taken; a second Read could return a newer count.
  sample.value = static_cast<double>(sample.histogram.count);
  return sample;
}

ComputedGauge::ComputedGauge(std::string name, std::string help, Compute compute)
    : FamilyBase(std::move(name), std::move(help), MetricKind::kGauge, {}),
      compute_(std::move(compute)) {}

FamilySnapshot ComputedGauge::Read() const {
  FamilySnapshot snapshot = Empty();
  // Without a value the family is still returned, with no samples.
  if (const std::optional<double> value = compute_()) snapshot.samples.push_back({{}, *value, {}});
  return snapshot;
}

template <class F, class... Args>
F& MetricsRegistry::Add(Args&&... args) {
  auto family = std::make_unique<F>(std::forward<Args>(args)...);
  // Bound before the move empties the pointer. The family lives on the heap, so the reference
  // stays valid when families_ grows.
  F& added = *family;
  families_.push_back(std::move(family));
  return added;
}

Family<Counter>& MetricsRegistry::AddCounter(std::string name, std::string help,
                                             std::vector<std::string> label_names) {
  return Add<Family<Counter>>(std::move(name), std::move(help), MetricKind::kCounter,
                              std::move(label_names));
}

Family<Gauge>& MetricsRegistry::AddGauge(std::string name, std::string help,
                                         std::vector<std::string> label_names) {
  return Add<Family<Gauge>>(std::move(name), std::move(help), MetricKind::kGauge,
                            std::move(label_names));
}

Family<Histogram>& MetricsRegistry::AddHistogram(std::string name, std::string help,
                                                 std::vector<std::string> label_names) {
  return Add<Family<Histogram>>(std::move(name), std::move(help), MetricKind::kHistogram,
                                std::move(label_names));
}

void MetricsRegistry::AddComputedGauge(std::string name, std::string help,
                                       ComputedGauge::Compute compute) {
  Add<ComputedGauge>(std::move(name), std::move(help), std::move(compute));
}

std::vector<FamilySnapshot> MetricsRegistry::Read() const {
  std::vector<FamilySnapshot> snapshots;
  snapshots.reserve(families_.size());
  for (const auto& family : families_) snapshots.push_back(family->Read());
  return snapshots;
}

}  // namespace halvern::app::watch
