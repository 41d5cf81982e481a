#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/watch/Metrics.h"

namespace halvern::app::watch {

// The media type of the Prometheus text exposition format, version 0.0.4.
inline constexpr std::string_view kPrometheusContentType = "text/plain; version=0.0.4; charset=utf-8";

// `families` in the Prometheus text exposition format 0.0.4: for each family
// its "# HELP" and "# TYPE" lines, then one line per series (a histogram: its
// cumulative "_bucket" lines up to le="+Inf", then "_sum" and "_count").
// Label values are UTF-8; backslash, double quote and line feed are escaped.
std::string PrometheusText(const std::vector<FamilySnapshot>& families);

}  // namespace halvern::app::watch
