#pragma once

#include <memory>
#include <ostream>

#include "app/check/CheckReport.h"

namespace halvern {
class TJSONobject;
}

namespace halvern::app::check {

// The report for scripts: one JSON document, written (with the bridge's own
// JSON writer) when Finish is called:
//
//   {"settings":[ITEM...],"server":[ITEM...],"devices":[ITEM...],
//    "failed":["server: connect",...],"exit_status":1}
//
// where each ITEM is {"name":..,"verdict":"ok|warning|failed|skipped",
// "text":..} with its facts as further members (strings or numbers). A step
// that did not run is an empty list. `out` must outlive the report.
class JsonReport : public CheckReport {
 public:
  explicit JsonReport(std::ostream& out);
  ~JsonReport() override;

  void BeginStep(CheckStep step) override;
  void Add(const CheckItem& item) override;
  void Finish(const std::vector<std::string>& failed, int exit_status) override;

 private:
  std::ostream& out_;
  std::unique_ptr<TJSONobject> document_;
  CheckStep step_ = CheckStep::kSettings;
};

}  // namespace halvern::app::check
