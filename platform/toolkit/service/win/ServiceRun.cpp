#include "platform/toolkit/service/win/ServiceRun.h"

#include <atomic>
#include <iostream>
#include <mutex>
#include <ostream>

#include "base/Exception.h"
#include "platform/system/win/WideText.h"
#include "platform/thread/MainThread.h"
#include "platform/toolkit/headless/HeadlessApplication.h"
#include "platform/toolkit/process/TerminationSignals.h"
#include "platform/toolkit/service/win/EventLogStream.h"
#include "platform/toolkit/service/win/ServiceControl.h"
#include "platform/toolkit/service/win/ServiceDefinition.h"
#include "platform/toolkit/win32/WindowsApi.h"

namespace halvern::platform::service {

namespace {

constexpr int kFactoryFailed = 1;
constexpr int kNotStartedByManager = 2;
constexpr DWORD kStartWaitHintMs = 10000;

// The service's status as the manager sees it. Any thread. It lives as long
// as the connection to the manager (RunService), so that the control handler,
// which the manager may call until then, never reaches a reporter that is gone.
class StatusReporter {
 public:
  StatusReporter() { status_.dwServiceType = SERVICE_WIN32_OWN_PROCESS; }

  // Where the reports go, once the control handler is registered.
  void Connect(SERVICE_STATUS_HANDLE handle) {
    std::lock_guard<std::mutex> hold(lock_);
    handle_ = handle;
  }

  // Pending states carry a wait hint and a checkpoint that moves on with each
  // report. Nothing is reported before Connect, nor after "stopped": the
  // service does not come back from it.
  void Report(DWORD state, DWORD wait_hint_ms = 0, DWORD specific_error = 0) {
    std::lock_guard<std::mutex> hold(lock_);
    if (handle_ == nullptr || status_.dwCurrentState == SERVICE_STOPPED) return;
    status_.dwCurrentState = state;
    status_.dwControlsAccepted = AcceptedControls(state);
    status_.dwWaitHint = wait_hint_ms;
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    status_.dwCheckPoint = pending ? ++checkpoint_ : 0;
    status_.dwWin32ExitCode = specific_error != 0 ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
    status_.dwServiceSpecificExitCode = specific_error;
    SetServiceStatus(handle_, &status_);
  }

 private:
  std::mutex lock_;
  SERVICE_STATUS_HANDLE handle_ = nullptr;  // guarded by lock_
  SERVICE_STATUS status_{};  // guarded by lock_
  DWORD checkpoint_ = 0;     // guarded by lock_
};

// What the manager's callbacks share; they carry no context of ours to
// ServiceMain, so it is reached through g_service (one service per process).
// It lives in RunService, as long as the connection to the manager.
struct Service {
  const FormFactory* factory = nullptr;
  std::string program;
  std::atomic<int> exit_code{0};
  StatusReporter status;
};
Service* g_service = nullptr;

// The end goes the way of the system's other requests (TerminationSignals),
// to the message loop that runs, or to the next one when none runs yet.
DWORD WINAPI OnControl(DWORD control, DWORD, void*, void* context) {
  Service& service = *static_cast<Service*>(context);
  switch (AnswerTo(control)) {
    case ControlAnswer::kEndProgram:
      service.status.Report(SERVICE_STOP_PENDING, kStopWaitHintMs);
      TerminationSignals::Request();
      return NO_ERROR;
    case ControlAnswer::kReportStatus:
      return NO_ERROR;
    case ControlAnswer::kNotHandled:
      break;
  }
  return ERROR_CALL_NOT_IMPLEMENTED;
}

// Sends standard output and standard error to the event log while it lives.
class StandardStreamsToEventLog {
 public:
  explicit StandardStreamsToEventLog(EventLog& log)
      : out_([&log](const std::string& line) { log.Write(EventLog::Kind::kInformation, line); }),
        err_([&log](const std::string& line) { log.Write(EventLog::Kind::kError, line); }),
        saved_out_(std::cout.rdbuf(&out_)),
        saved_err_(std::cerr.rdbuf(&err_)) {}
  ~StandardStreamsToEventLog() {
    std::cout.rdbuf(saved_out_);
    std::cerr.rdbuf(saved_err_);
  }
  StandardStreamsToEventLog(const StandardStreamsToEventLog&) = delete;
  StandardStreamsToEventLog& operator=(const StandardStreamsToEventLog&) = delete;

 private:
  LineSinkBuffer out_;
  LineSinkBuffer err_;
  std::streambuf* saved_out_;
  std::streambuf* saved_err_;
};

// The bridge, headless, from start to end; returns the exit code.
int RunBridge(Service& service) {
  StatusReporter& status = service.status;
  EventLog log;
  StandardStreamsToEventLog streams(log);
  try {
    HeadlessApplication application(std::cout, std::cerr);
    application.CreateForm(*service.factory);
    status.Report(SERVICE_RUNNING);
    application.Run();
    status.Report(SERVICE_STOP_PENDING, kStopWaitHintMs);
    application.DestroyMainForm();
    return 0;
  } catch (const std::exception& error) {
    std::cerr << service.program << ": " << MessageOf(error) << std::endl;
    return kFactoryFailed;
  }
}

void WINAPI ServiceMain(DWORD, wchar_t**) {
  Service& service = *g_service;
  const SERVICE_STATUS_HANDLE handle =
      RegisterServiceCtrlHandlerExW(std::wstring(kName).c_str(), OnControl, &service);
  if (handle == nullptr) return;
  service.status.Connect(handle);
  service.status.Report(SERVICE_START_PENDING, kStartWaitHintMs);
  const int code = RunBridge(service);
  service.exit_code = code;
  service.status.Report(SERVICE_STOPPED, 0, static_cast<DWORD>(code));
}

}  // namespace

int RunService(const FormFactory& factory, const std::string& program) {
  // From the start: the console's events and the session's end are heard
  // and ignored (the service ends on its manager's controls alone), and a
  // stop passed on by OnControl waits for the message loop.
  TerminationSignals end_requests(ProcessRole::kService);
  Service service;
  service.factory = &factory;
  service.program = program;
  g_service = &service;
  std::wstring name(kName);
  SERVICE_TABLE_ENTRYW table[] = {{name.data(), ServiceMain}, {nullptr, nullptr}};
  const bool connected = StartServiceCtrlDispatcherW(table) != 0;
  const DWORD error = GetLastError();
  g_service = nullptr;
  if (!connected) {
    std::cerr << program << ": --service run is for the service control manager ("
              << win::SystemErrorText(error) << "); install the service with --service install "
              << "and start it with: sc start Halvern\n";
    return kNotStartedByManager;
  }
  return service.exit_code;
}

}  // namespace halvern::platform::service
