#pragma once

#include <ostream>

#include "app/check/CheckReport.h"

namespace halvern::app::check {

// The report for a person: a heading per step, one line per item written
// (and flushed) as soon as it is known, then the summary line:
//
//   Settings
//     ok       file: /etc/halvern/HalvernClient.ini (UTF-8)
//     warning  line 7: [relay] parallel=500: out of range 1..64; the bridge uses 64
//   Server
//     failed   connect: ...
//   Summary: failed: server: connect; exit status 1
//
// Text goes out as UTF-8. `out` must outlive the report.
class TextReport : public CheckReport {
 public:
  explicit TextReport(std::ostream& out) : out_(out) {}

  void BeginStep(CheckStep step) override;
  void Add(const CheckItem& item) override;
  void Finish(const std::vector<std::string>& failed, int exit_status) override;

 private:
  std::ostream& out_;
};

}  // namespace halvern::app::check
