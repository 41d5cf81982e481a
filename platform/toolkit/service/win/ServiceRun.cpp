#include "platform/toolkit/service/win/ServiceRun.h"

#include <atomic>
#include <iostream>
#include <mutex>
#include <ostream>
#include <thread>

#include "base/Exception.h"
#include "platform/system/win/WideText.h"
#include "platform/thread/MainThread.h"
#include "platform/toolkit/headless/HeadlessApplication.h"
#include "platform/toolkit/service/win/EventLogStream.h"
#include "platform/toolkit/service/win/ServiceControl.h"
#include "platform/toolkit/service/win/ServiceDefinition.h"
#include "platform/toolkit/win32/WindowsApi.h"

namespace halvern::platform::service {

namespace {

constexpr int kFactoryFailed = 1;
constexpr int kNotStartedByManager = 2;
constexpr DWORD kStartWaitHintMs = 10000;

// The service's status as the manager sees it. Any thread.
class StatusReporter {
 public:
  explicit StatusReporter(SERVICE_STATUS_HANDLE handle) : handle_(handle) {
    status_.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  }

  // Pending states carry a wait hint and a checkpoint that moves on with each report.
  void Report(DWORD state, DWORD wait_hint_ms = 0, DWORD specific_error = 0) {
    std::lock_guard<std::mutex> hold(lock_);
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
  SERVICE_STATUS_HANDLE handle_;
  std::mutex lock_;
  SERVICE_STATUS status_{};  // guarded by lock_
  DWORD checkpoint_ = 0;     // guarded by lock_
};

// What the manager's callbacks share; they carry no context of ours to
// ServiceMain, so it is reached through g_service (one service per process).
struct Service {
  const FormFactory* factory = nullptr;
  std::string program;
  std::atomic<int> exit_code{0};
  HANDLE end_request = nullptr;  // manual-reset: a control asked for the end
  StatusReporter* status = nullptr;
};
Service* g_service = nullptr;

DWORD WINAPI OnControl(DWORD control, DWORD, void*, void* context) {
  Service& service = *static_cast<Service*>(context);
  switch (AnswerTo(control)) {
    case ControlAnswer::kEndProgram:
      service.status->Report(SERVICE_STOP_PENDING, kStopWaitHintMs);
      SetEvent(service.end_request);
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

// Closes the main form once a control has asked for the end, from a thread
// of its own (the control handler must return at once, and the main thread
// may be busy). Lives for one message loop.
class EndOnRequest {
 public:
  EndOnRequest(TApplication& application, HANDLE end_request)
      : application_(application), end_request_(end_request),
        stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), watcher_([this] { Watch(); }) {}
  ~EndOnRequest() {
    SetEvent(stop_);
    // The watcher may be waiting for the main thread to serve its call.
    MainThread::ServeUntil([this] { return done_.load(); });
    watcher_.join();
    CloseHandle(stop_);
  }
  EndOnRequest(const EndOnRequest&) = delete;
  EndOnRequest& operator=(const EndOnRequest&) = delete;

 private:
  void Watch() {
    const HANDLE events[] = {stop_, end_request_};
    if (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
      MainThread::Synchronize([this] {
        if (application_.MainForm()) application_.MainForm()->Close();
      });
    }
    done_ = true;
    MainThread::Wake();
  }

  TApplication& application_;
  HANDLE end_request_;
  HANDLE stop_;
  std::atomic<bool> done_{false};
  std::thread watcher_;  // last: starts once the rest exists
};

// The bridge, headless, from start to end; returns the exit code.
int RunBridge(Service& service, StatusReporter& status) {
  EventLog log;
  StandardStreamsToEventLog streams(log);
  try {
    HeadlessApplication application(std::cout, std::cerr);
    application.CreateForm(*service.factory);
    {
      EndOnRequest end_on_request(application, service.end_request);
      status.Report(SERVICE_RUNNING);
      application.Run();
    }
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
  StatusReporter status(handle);
  service.status = &status;
  status.Report(SERVICE_START_PENDING, kStartWaitHintMs);
  const int code = RunBridge(service, status);
  service.exit_code = code;
  status.Report(SERVICE_STOPPED, 0, static_cast<DWORD>(code));
}

}  // namespace

int RunService(const FormFactory& factory, const std::string& program) {
  Service service;
  service.factory = &factory;
  service.program = program;
  service.end_request = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_service = &service;
  std::wstring name(kName);
  SERVICE_TABLE_ENTRYW table[] = {{name.data(), ServiceMain}, {nullptr, nullptr}};
  const bool connected = StartServiceCtrlDispatcherW(table) != 0;
  const DWORD error = GetLastError();
  g_service = nullptr;
  CloseHandle(service.end_request);
  if (!connected) {
    std::cerr << program << ": --service run is for the service control manager ("
              << win::SystemErrorText(error) << "); install the service with --service install "
              << "and start it with: sc start Halvern\n";
    return kNotStartedByManager;
  }
  return service.exit_code;
}

}  // namespace halvern::platform::service
