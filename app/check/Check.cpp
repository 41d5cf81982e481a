#include "app/check/Check.h"

#include <memory>

#include "app/check/DeviceCheck.h"
#include "app/check/JsonReport.h"
#include "app/check/ServerCheck.h"
#include "app/check/SettingsCheck.h"
#include "app/check/TextReport.h"
#include "platform/http/HttpClient.h"

namespace halvern::app::check {

namespace {

// Passes every item on, and keeps the names of those that failed for the summary.
class FailureTally : public CheckReport {
 public:
  explicit FailureTally(CheckReport& report) : report_(report) {}

  void BeginStep(CheckStep step) override {
    step_ = step;
    report_.BeginStep(step);
  }
  void Add(const CheckItem& item) override {
    if (item.verdict == Verdict::kFailed) {
      failed_.push_back(std::string(StepName(step_)) + ": " + item.name);
    }
    report_.Add(item);
  }
  void Finish(const std::vector<std::string>&, int exit_status) override {
    report_.Finish(failed_, exit_status);
  }
  bool AnyFailed() const { return !failed_.empty(); }

 private:
  CheckReport& report_;
  CheckStep step_ = CheckStep::kSettings;
  std::vector<std::string> failed_;
};

std::unique_ptr<CheckReport> ReportFor(const CheckOptions& options, std::ostream& out) {
  if (options.json) return std::make_unique<JsonReport>(out);
  return std::make_unique<TextReport>(out);
}

// The bridge's device exchange, each bounded by the check's step bound.
DeviceExchangeFactory CheckExchanges() {
  platform::HttpClient::Limits limits;
  limits.connect_timeout = std::chrono::milliseconds(kStepTimeoutMs);
  limits.exchange_timeout = std::chrono::milliseconds(kStepTimeoutMs);
  return HttpExchangeFactory(limits);
}

}  // namespace

int RunCheck(const CheckOptions& options, std::ostream& out) {
  const std::unique_ptr<CheckReport> shown = ReportFor(options, out);
  FailureTally report(*shown);
  // Link events on this thread: the check waits for each step in turn.
  TSimpleWebSocketClient client(
      EventDelivery{.link = &CallingThreadExecutor(), .data = &CallingThreadExecutor()});
  client.AutoCreateHandler = true;
  client.HeartBeatInterval = 0;
  const CheckedSettings settings = CheckSettings(options.settings_path, client, report);
  CheckServer(settings, client, report);
  CheckDevices(settings, !options.devices, CheckExchanges(), report);
  int status = kEverythingAnswers;
  if (!settings.usable) {
    status = kSettingsUnusable;
  } else if (report.AnyFailed()) {
    status = kSomethingFailed;
  }
  report.Finish({}, status);
  return status;
}

}  // namespace halvern::app::check
