#include "app/check/CheckReport.h"

namespace halvern::app::check {

std::string_view VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::kOk:
      return "ok";
    case Verdict::kWarning:
      return "warning";
    case Verdict::kFailed:
      return "failed";
    case Verdict::kSkipped:
      break;
  }
  return "skipped";
}

std::string_view StepName(CheckStep step) {
  switch (step) {
    case CheckStep::kSettings:
      return "settings";
    case CheckStep::kServer:
      return "server";
    case CheckStep::kDevices:
      break;
  }
  return "devices";
}

}  // namespace halvern::app::check
