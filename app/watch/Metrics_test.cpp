/*
 * Checks the metrics from single observations up to the two written forms of a registry. The first
 * tests cover bucket placement, counting from several threads during reads, and the label count
 * check. ExpositionTest then fills one registry with gauges, a counter, a histogram and computed
 * gauges, and passes its Read result to PrometheusText and StatusDocument. The expected texts and
 * numbers in those tests all follow from the values set in the fixture's constructor, so a change
 * there has to be carried through each of them.
 */
#include "app/watch/Metrics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "app/watch/PrometheusText.h"
#include "app/watch/StatusDocument.h"
#include "app/watch/testing/PrometheusParser.h"
#include "json/JSON.h"
#include "json/JSONParser.h"

namespace halvern::app::watch {
namespace {

using namespace std::chrono_literals;
using testing::ParsedByPrometheusClient;

// Each duration lands in the first bucket whose bound it does not exceed.
TEST(HistogramTest, PlacesEachDurationInTheFirstBucketItFits) {
  struct Case {
    std::chrono::nanoseconds duration;
    size_t bucket;  // index into kBounds; kBounds.size() is the last bucket
  } cases[] = {
      {0ns, 0},
      {5ms, 0},
      {5ms + 1ns, 1},
      {100ms, 4},
      {1s, 7},
      {59s, 12},
      {60s, 12},
      {60s + 1ns, 13},
      {1h, 13},
      {-5ms, 0},  // a clock that stepped back counts as no time
  };
  for (const Case& c : cases) {
    // Names the failing case by its nanosecond count, since the expectations below are shared by
    // the whole table.
    SCOPED_TRACE(c.duration.count());
    Histogram histogram;
    histogram.Observe(c.duration);
    const Histogram::Snapshot snapshot = histogram.Read();
    for (size_t i = 0; i < snapshot.cumulative.size(); ++i) {
      // Counts are cumulative, so a single observation shows as 0 before its bucket and 1 from
      // there on: 5 ms + 1 ns gives 0 at index 0 and 1 at indexes 1 to 13.
      EXPECT_EQ(snapshot.cumulative[i], i >= c.bucket ? 1u : 0u) << "bucket " << i;
    }
    EXPECT_EQ(snapshot.count, 1u);
  }
}

// Threads that count never lose a count, and a reader between them always
// sees a histogram whose count equals its last bucket.
TEST(MetricsTest, CountsFromManyThreadsAddUpWhileBeingRead) {
  // Families are registered before a thread starts, because the registry's own list has no lock;
  // the series inside them are created later, while the reader runs.
  MetricsRegistry registry;
  Family<Counter>& requests = registry.AddCounter("requests_total", "r", {"device"});
  Family<Histogram>& seconds = registry.AddHistogram("seconds", "s", {"device"});
  Family<Gauge>& waiting = registry.AddGauge("waiting", "w", {"device"});
  constexpr int kThreads = 4;
  constexpr int kCounts = 5000;

  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      for (const FamilySnapshot& family : registry.Read()) {
        for (const Sample& sample : family.samples) {
          if (family.kind == MetricKind::kHistogram) {
            // A failed ASSERT returns from this lambda only, so the reader thread ends and the
            // join below still completes.
            ASSERT_EQ(sample.histogram.count, sample.histogram.cumulative.back());
          }
        }
      }
    }
  });
  std::vector<std::thread> counters;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes t while the threads run. The
    // rest is captured by reference and outlives them, as they are joined in this scope.
    counters.emplace_back([&, t] {
      // Four threads share two devices, so two threads compete for each series and its expected
      // total is 2 * 5000 = 10000.
      const std::string device = "dev" + std::to_string(t % 2);
      for (int i = 0; i < kCounts; ++i) {
        // Looks the series up again for each count instead of keeping the reference, so that
        // finding and creating series also runs against the reader.
        requests.With({device}).Add();
        seconds.With({device}).Observe(std::chrono::milliseconds(i % 100));
        // Each increase is paired with a decrease, so whatever the interleaving the gauge must end
        // at 0.
        waiting.With({device}).Add(1);
        waiting.With({device}).Add(-1);
      }
    });
  }
  for (std::thread& thread : counters) thread.join();
  // Set only after the counting threads are joined, which keeps the reader going for as long as
  // they count; without it the reader's join would never return.
  done = true;
  reader.join();

  // The joins make the relaxed writes of the counting threads visible here, so exact totals can be
  // expected.
  for (const std::string device : {"dev0", "dev1"}) {
    EXPECT_EQ(requests.With({device}).Value(), 2u * kCounts);
    EXPECT_EQ(seconds.With({device}).Read().count, 2u * kCounts);
    EXPECT_EQ(waiting.With({device}).Value(), 0);
  }
}

TEST(MetricsTest, WrongNumberOfLabelValuesIsRefused) {
  MetricsRegistry registry;
  // Two label names, tried with one value too few and one too many.
  Family<Counter>& family = registry.AddCounter("c_total", "c", {"a", "b"});
  EXPECT_THROW(family.With({"x"}), Exception);
  EXPECT_THROW(family.With({"x", "y", "z"}), Exception);
}

// A registry with every kind of metric and label values that need escaping.
class ExpositionTest : public ::testing::Test {
 protected:
  // Runs anew for each test, so each one reads the same fresh values. Families are written in the
  // order added here, but the series of a family come out sorted by label values, not in the order
  // of these calls.
  ExpositionTest() {
    // A family without label names has a single series, reached with an empty list.
    registry_.AddGauge("halvern_link_up", "1 while up.").With({}).Set(1);
    Family<Counter>& requests =
        registry_.AddCounter("halvern_requests_total", "Requests by device.", {"device", "outcome"});
    requests.With({"cam1", "200"}).Add(3);
    // The label holds a double quote, a backslash and a line feed, the three characters that are
    // escaped in label values.
    requests.With({"say \"hi\"\\\n", "502"}).Add();
    // C3 A2 is one character in UTF-8. Its first byte sorts after the "a" of "cam1", so this
    // series comes second, before "say".
    requests.With({"c\xC3\xA2m", "404"}).Add(2);
    Histogram& histogram =
        registry_.AddHistogram("halvern_exchange_seconds", "Help with \\ and\nline.", {"device"})
            .With({"cam1"});
    // One duration for the first bucket, one exactly on the 0.25 s bound and one beyond 60 s.
    // Their sum is 0.003 + 0.25 + 120 = 120.253 seconds.
    histogram.Observe(3ms);
    histogram.Observe(250ms);
    histogram.Observe(2min);
    // A function without a value must leave the family's HELP and TYPE lines in place, with no
    // sample line after them.
    registry_.AddComputedGauge("halvern_absent", "Not yet.", [] { return std::nullopt; });
    registry_.AddComputedGauge("halvern_present", "Now.", [] { return 1.5; });
  }

  MetricsRegistry registry_;
};

TEST_F(ExpositionTest, PrometheusTextIsTheExpositionFormat) {
  // Compared as a whole, so the order of families, series and buckets counts as well as the
  // escaping. The help text with a backslash and a line feed must stay on one line.
  EXPECT_EQ(PrometheusText(registry_.Read()),
            "# HELP halvern_link_up 1 while up.\n"
            "# TYPE halvern_link_up gauge\n"
            "halvern_link_up 1\n"
            "# HELP halvern_requests_total Requests by device.\n"
            "# TYPE halvern_requests_total counter\n"
            "halvern_requests_total{device=\"cam1\",outcome=\"200\"} 3\n"
            "halvern_requests_total{device=\"c\xC3\xA2m\",outcome=\"404\"} 2\n"
            "halvern_requests_total{device=\"say \\\"hi\\\"\\\\\\n\",outcome=\"502\"} 1\n"
            "# HELP halvern_exchange_seconds Help with \\\\ and\\nline.\n"
            "# TYPE halvern_exchange_seconds histogram\n"
            "halvern_exchange_seconds_bucket{device=\"cam1\",le=\"0.005\"} 1\n"
            "halvern_exchange_seconds_bucket{device=\"cam1\",le=\"0.01\"} 1\n"
            "halvern_exchange_seconds_bucket{device=\"cam1\",le=\"0.025\"} 1\n"
            "halvern_exchange_seconds_bucket{device=\"cam1\",le=\"0.05\"} 1\n"
            "halvern_exchange_seconds_bucket{device=\"cam1\",le=\"0.1\"} 1\n"
            "halvern_exchange_seconds_bucket{device=\"cam1\",le=\"0.25\"} 2\n"
            "halvern_exchange_seconds_bucket{device=\"cam1\",le=\"0.5\"} 2\n"
            "halvern_exchange_seconds_bucket{device=\"cam1\",le=\"1\"} 2\n"
            "halvern_exchange_seconds_bucket{device=\"cam1\",le=\"2.5\"} 2\n"
            "halvern_exchange_seconds_bucket{device=\"cam1\",le=\"5\"} 2\n"
            "halvern_exchange_seconds_bucket{device=\"cam1\",le=\"10\"} 2\n"
            "halvern_exchange_seconds_bucket{device=\"cam1\",le=\"30\"} 2\n"
            "halvern_exchange_seconds_bucket{device=\"cam1\",le=\"60\"} 2\n"
            "halvern_exchange_seconds_bucket{device=\"cam1\",le=\"+Inf\"} 3\n"
            "halvern_exchange_seconds_sum{device=\"cam1\"} 120.253\n"
            "halvern_exchange_seconds_count{device=\"cam1\"} 3\n"
            "# HELP halvern_absent Not yet.\n"
            "# TYPE halvern_absent gauge\n"
            "# HELP halvern_present Now.\n"
            "# TYPE halvern_present gauge\n"
            "halvern_present 1.5\n");
}

TEST_F(ExpositionTest, PrometheusClientParserReadsEverySample) {
  const std::vector<std::string> parsed = ParsedByPrometheusClient(PrometheusText(registry_.Read()));
  // The parser reports the counter family without its "_total" suffix while the samples keep it,
  // and prints values as floating point, hence "3.0" for 3.
  EXPECT_THAT(parsed, ::testing::IsSupersetOf({
                          "FAMILY halvern_link_up gauge",
                          "halvern_link_up{} 1.0",
                          "FAMILY halvern_requests counter",
                          "halvern_requests_total{device=\"cam1\",outcome=\"200\"} 3.0",
                          "halvern_requests_total{device=\"say \\\"hi\\\"\\\\\\n\",outcome=\"502\"} 1.0",
                          "halvern_requests_total{device=\"c\xC3\xA2m\",outcome=\"404\"} 2.0",
                          "FAMILY halvern_exchange_seconds histogram",
                          "halvern_exchange_seconds_bucket{device=\"cam1\",le=\"0.005\"} 1.0",
                          "halvern_exchange_seconds_bucket{device=\"cam1\",le=\"+Inf\"} 3.0",
                          "halvern_exchange_seconds_sum{device=\"cam1\"} 120.253",
                          "halvern_exchange_seconds_count{device=\"cam1\"} 3.0",
                          "halvern_present{} 1.5",
                      }));
  // Five families, plus 1 link sample, 3 request samples, 16 for the histogram (14 buckets, sum
  // and count) and 1 for the present gauge make 26; the absent gauge adds only its family. This
  // catches extra entries that the superset match lets through.
  EXPECT_EQ(parsed.size(), 26u) << ::testing::PrintToString(parsed);
}

TEST_F(ExpositionTest, StatusDocumentHoldsTheSameValues) {
  const std::string text = StatusDocument(false, "the server closed the link",
                                          {"first warning", "second"}, registry_.Read());
  std::unique_ptr<TJSONarray> document = ParseJSON(text.c_str());
  // Stops the test here if the text did not parse, as the lines below use the pointer.
  ASSERT_TRUE(document);
  EXPECT_EQ(document->GetMemberValue("ready", Variant()).As<bool>(), false);
  EXPECT_EQ(VarToAnsiString(document->GetMemberValue("reason", Variant())),
            "the server closed the link");
  TJSONbase* warnings = document->GetMember(u"warnings");
  ASSERT_NE(warnings, nullptr);
  ASSERT_EQ(warnings->Count(), 2);
  EXPECT_EQ(VarToAnsiString(warnings->GetItem(0)->Value()), "first warning");
  EXPECT_EQ(VarToAnsiString(warnings->GetItem(1)->Value()), "second");
  TJSONbase* metrics = document->GetMember(u"metrics");
  ASSERT_NE(metrics, nullptr);

  // The items follow the sorted label order, so "cam1" is item 0 and the label with the non-ASCII
  // letter is item 1.
  TJSONbase* requests = metrics->GetMember(u"halvern_requests_total");
  ASSERT_EQ(requests->Count(), 3);
  EXPECT_EQ(VarToAnsiString(requests->GetItem(0)->GetMemberValue("device", Variant())), "cam1");
  EXPECT_EQ(VarToAnsiString(requests->GetItem(0)->GetMemberValue("outcome", Variant())), "200");
  EXPECT_EQ(requests->GetItem(0)->GetMemberValue("value", Variant()).As<int32_t>(), 3);
  // UTF-8 label values come back as the same characters.
  EXPECT_EQ(VarToAnsiString(requests->GetItem(1)->GetMemberValue("device", Variant())),
            "c\xE2m");

  TJSONbase* histogram = metrics->GetMember(u"halvern_exchange_seconds")->GetItem(0);
  EXPECT_EQ(histogram->GetMemberValue("count", Variant()).As<int32_t>(), 3);
  EXPECT_DOUBLE_EQ(histogram->GetMemberValue("sum", Variant()).As<double>(), 120.253);
  // Bucket members are named by their bounds and hold cumulative counts: 0.25 includes the 3 ms
  // and 250 ms observations, and +Inf adds the 2 min one.
  TJSONbase* buckets = histogram->GetMember(u"buckets");
  EXPECT_EQ(buckets->GetMemberValue("0.25", Variant()).As<int32_t>(), 2);
  EXPECT_EQ(buckets->GetMemberValue("+Inf", Variant()).As<int32_t>(), 3);

  // The family is present with an empty list, not missing.
  EXPECT_EQ(metrics->GetMember(u"halvern_absent")->Count(), 0);
  EXPECT_DOUBLE_EQ(
      metrics->GetMember(u"halvern_present")->GetItem(0)->GetMemberValue("value", Variant()).As<double>(),
      1.5);
}

}  // namespace
}  // namespace halvern::app::watch
