/*
 * Writes family snapshots as Prometheus text, appending everything to one string. PrometheusText
 * writes the two header lines of each family and then its samples: a plain value takes one
 * AppendLine, a histogram goes through AppendHistogram, which calls AppendLine for each bucket,
 * the sum and the count. AppendLine leaves the braces and escaping to AppendLabels.
 */
#include "app/watch/PrometheusText.h"

#include "json/JSONWriter.h"

namespace halvern::app::watch {

namespace {

const char* TypeName(MetricKind kind) {
  switch (kind) {
    case MetricKind::kCounter:
      return "counter";
    case MetricKind::kHistogram:
      return "histogram";
    case MetricKind::kGauge:
      break;
  }
  return "gauge";
}

// Escapes backslash and line feed, and with `quote` the double quote too.
void AppendEscaped(std::string& out, std::string_view text, bool quote) {
  // Works byte by byte, which suits UTF-8: the bytes of a multi-byte character are never equal to
  // an ASCII character, so they are copied unchanged.
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quote) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

// {name="value",...} for the family's labels, plus `extra` (le="...") when given.
void AppendLabels(std::string& out, const std::vector<std::string>& names,
                  const std::vector<std::string>& values, std::string_view extra = {}) {
  // With no labels at all the braces are left out too, as in "halvern_link_up 1".
  if (names.empty() && extra.empty()) return;
  out += '{';
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ',';
    out += names[i];
    out += "=\"";
    // Relies on there being a value for each name, which Family::With enforces when a series is
    // created.
    AppendEscaped(out, values[i], true);
    out += '"';
  }
  if (!extra.empty()) {
    if (!names.empty()) out += ',';
    // Appended as it is, so the caller passes a finished pair with its quotes.
    out += extra;
  }
  out += '}';
}

void AppendLine(std::string& out, const std::string& name, std::string_view suffix,
                const FamilySnapshot& family, const Sample& sample, double value,
                std::string_view extra = {}) {
  out += name;
  out += suffix;
  AppendLabels(out, family.label_names, sample.label_values, extra);
  out += ' ';
  out += FloatText(value);  // whole numbers without a fraction: "3", "0.25"
  out += '\n';
}

void AppendHistogram(std::string& out, const FamilySnapshot& family, const Sample& sample) {
  const Histogram::Snapshot& histogram = sample.histogram;
  for (size_t i = 0; i < Histogram::kBounds.size(); ++i) {
    const std::string le = "le=\"" + FloatText(Histogram::kBounds[i]) + "\"";
    AppendLine(out, family.name, "_bucket", family, sample,
               static_cast<double>(histogram.cumulative[i]), le);
  }
  // The loop covers only the 13 finite bounds; the last bucket equals the count, so that is
  // written for +Inf.
  AppendLine(out, family.name, "_bucket", family, sample, static_cast<double>(histogram.count),
             "le=\"+Inf\"");
  AppendLine(out, family.name, "_sum", family, sample, histogram.sum_seconds);
  AppendLine(out, family.name, "_count", family, sample, static_cast<double>(histogram.count));
}

}  // namespace

std::string PrometheusText(const std::vector<FamilySnapshot>& families) {
  std::string out;
  for (const FamilySnapshot& family : families) {
    out += "# HELP " + family.name + " ";
    // Help text stands outside quotes, so a double quote in it stays as it is.
    AppendEscaped(out, family.help, false);
    out += "\n# TYPE " + family.name + " " + TypeName(family.kind) + "\n";
    for (const Sample& sample : family.samples) {
      if (family.kind == MetricKind::kHistogram) {
        AppendHistogram(out, family, sample);
      } else {
        AppendLine(out, family.name, "", family, sample, sample.value);
      }
    }
  }
  return out;
}

}  // namespace halvern::app::watch
