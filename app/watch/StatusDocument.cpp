/*
 * Builds the JSON form of the status: readiness, reason, warnings and the metrics. The metrics
 * object has one list per family, keyed by the family's name, and each list holds one Series
 * object per sample. Scalar wraps every single value in a node, and Name converts UTF-8 names to
 * the UTF-16 that the JSON objects take as keys.
 */
#include "app/watch/StatusDocument.h"

#include <memory>

#include "base/Variant.h"
#include "json/JSON.h"
#include "json/JSONWriter.h"
#include "text/SystemCodePage.h"
#include "text/UTF8.h"

namespace halvern::app::watch {

namespace {

std::unique_ptr<TJSONbase> Scalar(const Variant& value) {
  auto node = std::make_unique<TJSONbase>();
  node->Value(value);
  return node;
}

// JSON names and string values go in as text of the local code page, which
// is what the registry's UTF-8 came from.
std::u16string Name(std::string_view utf8) {
  return AnsiToUnicode(Utf8ToCodePage(utf8));
}

std::unique_ptr<TJSONobject> Buckets(const Histogram::Snapshot& histogram) {
  auto buckets = std::make_unique<TJSONobject>();
  for (size_t i = 0; i < Histogram::kBounds.size(); ++i) {
    // Keys are the bounds as FloatText writes them, such as "0.25", the same text as the le labels
    // in the Prometheus form.
    buckets->Add(Name(FloatText(Histogram::kBounds[i])),
                 Scalar(Variant(static_cast<double>(histogram.cumulative[i]))));
  }
  buckets->Add(u"+Inf", Scalar(Variant(static_cast<double>(histogram.count))));
  return buckets;
}

std::unique_ptr<TJSONobject> Series(const FamilySnapshot& family, const Sample& sample) {
  auto series = std::make_unique<TJSONobject>();
  // Labels become members beside the values, so a request series reads as device, outcome, value.
  for (size_t i = 0; i < family.label_names.size(); ++i) {
    series->Add(Name(family.label_names[i]),
                Scalar(Variant(Utf8ToCodePage(sample.label_values[i]))));
  }
  // A histogram has count, sum and buckets in place of the single value member.
  if (family.kind == MetricKind::kHistogram) {
    series->Add(u"count", Scalar(Variant(static_cast<double>(sample.histogram.count))));
    series->Add(u"sum", Scalar(Variant(sample.histogram.sum_seconds)));
    series->Add(u"buckets", Buckets(sample.histogram));
  } else {
    series->Add(u"value", Scalar(Variant(sample.value)));
  }
  return series;
}

}  // namespace

std::string StatusDocument(bool ready, std::string_view reason,
                           const std::vector<std::string>& warnings,
                           const std::vector<FamilySnapshot>& families) {
  TJSONobject document;
  document.Add(u"ready", Scalar(Variant(ready)));
  document.Add(u"reason", Scalar(Variant(std::string(reason))));
  auto warning_list = std::make_unique<TJSONlist>();
  // Warnings, like the reason, go in without the UTF-8 conversion that labels get, so they have to
  // be in the local code page already.
  for (const std::string& warning : warnings) warning_list->Add(Scalar(Variant(warning)));
  document.Add(u"warnings", std::move(warning_list));
  auto metrics = std::make_unique<TJSONobject>();
  for (const FamilySnapshot& family : families) {
    // Made even when a family has no samples, so a computed gauge without a value shows as an
    // empty list.
    auto list = std::make_unique<TJSONlist>();
    for (const Sample& sample : family.samples) list->Add(Series(family, sample));
    metrics->Add(Name(family.name), std::move(list));
  }
  document.Add(u"metrics", std::move(metrics));
  return document.Text();
}

}  // namespace halvern::app::watch
