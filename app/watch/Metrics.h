#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::app::watch {

// The metric kinds of the bridge's status page. Each one is a few atomics:
// the threads that count (relay, main thread) never wait for a reader, and a
// reader (the status server's thread) sees each value whole.

// A count that only grows. Any thread.
class Counter {
 public:
  void Add(uint64_t n = 1) noexcept { value_.fetch_add(n, std::memory_order_relaxed); }
  uint64_t Value() const noexcept { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> value_{0};
};

// A value that goes up and down. Any thread.
class Gauge {
 public:
  void Set(int64_t value) noexcept { value_.store(value, std::memory_order_relaxed); }
  void Add(int64_t delta) noexcept { value_.fetch_add(delta, std::memory_order_relaxed); }
  int64_t Value() const noexcept { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> value_{0};
};

// Durations counted into fixed buckets from 5 ms to 60 s, with their count
// and sum. Any thread.
class Histogram {
 public:
  // Upper bounds of the buckets in seconds; a last bucket takes the rest.
  static constexpr std::array<double, 13> kBounds = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5,
                                                     1,     2.5,  5,     10,   30,  60};

  struct Snapshot {
    std::array<uint64_t, kBounds.size() + 1> cumulative{};  // observations <= each bound, then all
    uint64_t count = 0;
    double sum_seconds = 0;
  };

  void Observe(std::chrono::nanoseconds duration) noexcept;
  // The counts and the sum as they are now; count equals the last bucket.
  Snapshot Read() const noexcept;

 private:
  std::array<std::atomic<uint64_t>, kBounds.size() + 1> buckets_{};  // each bucket alone
  std::atomic<uint64_t> sum_ns_{0};
};

enum class MetricKind { kCounter, kGauge, kHistogram };

// One series of a family as read: its label values and its value (or, for a
// histogram, its snapshot).
struct Sample {
  std::vector<std::string> label_values;
  double value = 0;
  Histogram::Snapshot histogram;
};

// A family as read: what the status page writes.
struct FamilySnapshot {
  std::string name;
  std::string help;
  MetricKind kind = MetricKind::kGauge;
  std::vector<std::string> label_names;
  std::vector<Sample> samples;
};

// One series read: its labels with the value of a counter, a gauge or a histogram.
Sample ReadSample(const std::vector<std::string>& labels, const Counter& metric);
Sample ReadSample(const std::vector<std::string>& labels, const Gauge& metric);
Sample ReadSample(const std::vector<std::string>& labels, const Histogram& metric);

// A named metric with one series per combination of label values (UTF-8
// text). Series are created at their first use and live as long as the
// family, so a reference from With stays valid.
class FamilyBase {
 public:
  FamilyBase(std::string name, std::string help, MetricKind kind,
             std::vector<std::string> label_names);
  virtual ~FamilyBase() = default;
  FamilyBase(const FamilyBase&) = delete;
  FamilyBase& operator=(const FamilyBase&) = delete;

  virtual FamilySnapshot Read() const = 0;

 protected:
  FamilySnapshot Empty() const;
  void CheckLabelCount(size_t count) const;

 private:
  std::string name_;
  std::string help_;
  MetricKind kind_;
  std::vector<std::string> label_names_;
};

// Threads: With and Read may be called from any thread. The family's lock is
// held only to find or add a series (With) or to list them (Read), never
// while a value is read or changed.
template <class Metric>
class Family : public FamilyBase {
 public:
  using FamilyBase::FamilyBase;

  // The series with these label values (as many as the family has names).
  Metric& With(const std::vector<std::string>& label_values) {
    CheckLabelCount(label_values.size());
    std::lock_guard lock(lock_);
    std::unique_ptr<Metric>& metric = series_[label_values];
    if (!metric) metric = std::make_unique<Metric>();
    return *metric;
  }

  FamilySnapshot Read() const override {
    std::vector<std::pair<const std::vector<std::string>*, const Metric*>> series;
    {
      std::lock_guard lock(lock_);
      series.reserve(series_.size());
      for (const auto& [labels, metric] : series_) series.emplace_back(&labels, metric.get());
    }
    FamilySnapshot snapshot = Empty();
    snapshot.samples.reserve(series.size());
    for (const auto& [labels, metric] : series) snapshot.samples.push_back(ReadSample(*labels, *metric));
    return snapshot;
  }

 private:
  mutable std::mutex lock_;
  std::map<std::vector<std::string>, std::unique_ptr<Metric>> series_;  // in label order
};

// A gauge whose value is computed when it is read, or left out while there is
// none (a time since an event that has not happened yet).
class ComputedGauge : public FamilyBase {
 public:
  using Compute = std::function<std::optional<double>()>;
  ComputedGauge(std::string name, std::string help, Compute compute);
  FamilySnapshot Read() const override;

 private:
  Compute compute_;
};

// The bridge's metrics, in the order they are shown. Families are added while
// the bridge starts, before any other thread uses the registry; afterwards
// Read may be called from any thread.
class MetricsRegistry {
 public:
  Family<Counter>& AddCounter(std::string name, std::string help,
                              std::vector<std::string> label_names = {});
  Family<Gauge>& AddGauge(std::string name, std::string help,
                          std::vector<std::string> label_names = {});
  Family<Histogram>& AddHistogram(std::string name, std::string help,
                                  std::vector<std::string> label_names = {});
  void AddComputedGauge(std::string name, std::string help, ComputedGauge::Compute compute);

  std::vector<FamilySnapshot> Read() const;

 private:
  template <class F, class... Args>
  F& Add(Args&&... args);

  std::vector<std::unique_ptr<FamilyBase>> families_;
};

}  // namespace halvern::app::watch
