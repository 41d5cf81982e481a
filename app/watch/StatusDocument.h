#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/watch/Metrics.h"

namespace halvern::app::watch {

// The status page's JSON document, for scripts: what /ready and /metrics say,
// as one object written by the project's JSON writer:
//
//   {"ready":true,"reason":"","warnings":["..."],
//    "metrics":{"halvern_link_up":[{"value":1}],
//               "halvern_requests_total":[{"device":"cam1","outcome":"200","value":3}],
//               "halvern_exchange_seconds":[{"device":"cam1","count":3,"sum":0.012,
//                                            "buckets":{"0.005":1,...,"+Inf":3}}], ...}}
//
// Each series is an object of its labels plus "value" (counters and gauges)
// or "count", "sum" and the cumulative "buckets" (histograms). "warnings"
// lists what the operator should know about the link (LinkWatch::Warnings),
// [] when nothing. Label values are UTF-8; `reason` and `warnings` are text
// in the local code page.
std::string StatusDocument(bool ready, std::string_view reason,
                           const std::vector<std::string>& warnings,
                           const std::vector<FamilySnapshot>& families);

}  // namespace halvern::app::watch
