#include "app/check/Check.h"

#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <ostream>

#include "app/check/DeviceCheck.h"
#include "app/check/JsonReport.h"
#include "app/check/ServerCheck.h"
#include "app/check/SettingsCheck.h"
#include "app/check/TextReport.h"
#include "platform/http/HttpClient.h"
#include "platform/toolkit/process/TerminationSignals.h"

namespace halvern::app::check {

namespace {

// Passes every item on, and keeps the names of those that failed for the
// summary. A request to end the check (Interrupt) may come on another thread
// while a step runs: the report is written under one lock, and once
// interrupted nothing more is written.
class FailureTally : public CheckReport {
 public:
  FailureTally(CheckReport& report, std::ostream& out) : report_(report), out_(out) {}

  void BeginStep(CheckStep step) override {
    std::lock_guard hold(lock_);
    if (interrupted_) return;
    step_ = step;
    report_.BeginStep(step);
  }
  void Add(const CheckItem& item) override {
    std::lock_guard hold(lock_);
    if (interrupted_) return;
    if (item.verdict == Verdict::kFailed) {
      failed_.push_back(std::string(StepName(step_)) + ": " + item.name);
    }
    report_.Add(item);
  }
  void Finish(const std::vector<std::string>&, int exit_status) override {
    std::lock_guard hold(lock_);
    if (interrupted_) return;
    report_.Finish(failed_, exit_status);
  }
  bool AnyFailed() const {
    std::lock_guard hold(lock_);
    return !failed_.empty();
  }

  // Ends the report at a request to end: what was reported so far, a line
  // saying so and the summary with `exit_status`.
  void Interrupt(int signal, int exit_status) {
    std::lock_guard hold(lock_);
    if (interrupted_) return;
    const std::string text = "the check was interrupted (signal " + std::to_string(signal) +
                             ") before it ended; what is above was checked";
    failed_.push_back(std::string(StepName(step_)) + ": interrupted");
    report_.Add({"interrupted", Verdict::kFailed, text, {{"signal", int64_t{signal}}}});
    report_.Finish(failed_, exit_status);
    out_.flush();
    interrupted_ = true;
  }

 private:
  CheckReport& report_;
  std::ostream& out_;
  mutable std::mutex lock_;
  CheckStep step_ = CheckStep::kSettings;
  std::vector<std::string> failed_;
  bool interrupted_ = false;
};

// The exit status of a check ended by `signal`, as a shell reports a program
// its signal ended: 130 for Ctrl+C (SIGINT), 143 for SIGTERM.
int InterruptedStatus(int signal) {
  return 128 + (signal > 0 ? signal : SIGINT);
}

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
  FailureTally report(*shown, out);
  // A request to end comes on the watcher thread, whatever step runs (a name
  // lookup, a connection, the devices' exchanges): the check ends there, at
  // once. It writes no file, and what its steps hold the system releases.
  const platform::TerminationSignals::Listener end_request([&report] {
    const int signal = platform::TerminationSignals::LastSignal();
    const int status = InterruptedStatus(signal);
    report.Interrupt(signal, status);
    std::_Exit(status);
  });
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
