#include "platform/toolkit/process/TerminationSignals.h"

#include <atomic>
#include <csignal>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/thread/MainThread.h"
#include "platform/toolkit/win32/WindowsApi.h"

namespace halvern::platform {

namespace {

// Process-wide and never torn down: the system's handler threads may still
// run while the process ends.
HANDLE g_request = nullptr;  // auto-reset: an end was asked for
std::atomic<ProcessRole> g_role{ProcessRole::kProgram};
std::once_flag g_installed;
// A bound for the session window's making (a thread's first window may take a moment).
constexpr DWORD kSessionWindowBoundMs = 10000;

std::optional<EndEvent> EventOfConsole(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return EndEvent::kInterrupt;
    case CTRL_CLOSE_EVENT:
      return EndEvent::kConsoleClose;
    case CTRL_LOGOFF_EVENT:
      return EndEvent::kLogOff;
    case CTRL_SHUTDOWN_EVENT:
      return EndEvent::kShutdown;
    default:
      return std::nullopt;
  }
}

// Asks for the end when `event` ends this process; false when it does not.
bool AskForTheEnd(EndEvent event) {
  if (!EndsTheProgram(g_role, event)) return false;
  SetEvent(g_request);
  return true;
}

// The console's closing, log-off or shutdown: Windows ends the process once
// the handler returns, so the handler keeps it alive while it shuts down.
void HoldForTheEnd() {
  // The program's end (ExitProcess) ends this thread long before this does.
  Sleep(TerminationSignals::kEndOfSessionHoldMs);
}

// Runs on a thread that the system starts for each console event. Every
// event is handled here: one that does not end this process (the service's
// log-off) is ignored, not passed on to the default handler, which would end it.
BOOL WINAPI OnConsoleEvent(DWORD code) {
  const std::optional<EndEvent> event = EventOfConsole(code);
  if (!event) return FALSE;
  if (AskForTheEnd(*event) && *event != EndEvent::kInterrupt) HoldForTheEnd();
  return TRUE;
}

// A process that has loaded user32 gets no console event at log-off and
// shutdown; its top-level windows get WM_QUERYENDSESSION and WM_ENDSESSION
// instead, and Windows may end it once they have returned. This hidden
// window, on a thread of its own, lives as long as the process.
LRESULT CALLBACK OnSessionMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION: {
      const EndEvent event =
          (lparam & ENDSESSION_LOGOFF) != 0 ? EndEvent::kLogOff : EndEvent::kShutdown;
      if (wparam && AskForTheEnd(event)) HoldForTheEnd();
      return 0;
    }
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

// Sets `ready` once its window exists (or could not be made).
void WatchSession(HANDLE ready) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = OnSessionMessage;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"HalvernSession";
  // Top-level (not message-only), since only those hear of the session's end; never shown.
  const bool made =
      RegisterClassExW(&window_class) != 0 &&
      CreateWindowExW(0, window_class.lpszClassName, L"Halvern session", WS_POPUP, 0, 0, 0, 0,
                      nullptr, nullptr, window_class.hInstance, nullptr) != nullptr;
  SetEvent(ready);
  if (!made) return;
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
}

void InstallOnce() {
  std::call_once(g_installed, [] {
    g_request = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (g_request == nullptr) {
      throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                              "CreateEvent");
    }
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    // The event stays open: after a timed-out wait the thread may still set it.
    const HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (ready == nullptr) return;
    std::thread(WatchSession, ready).detach();
    WaitForSingleObject(ready, kSessionWindowBoundMs);
  });
}

}  // namespace

// The watcher's own stop event, and whether it has ended.
struct TerminationSignals::Channel {
  HANDLE stop = nullptr;
  std::atomic<bool> watcher_done{false};
};

TerminationSignals::TerminationSignals(ProcessRole role) : channel_(std::make_unique<Channel>()) {
  g_role = role;
  InstallOnce();
  channel_->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (channel_->stop == nullptr) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "CreateEvent");
  }
  watcher_ = std::thread([this] { Watch(); });
}

TerminationSignals::~TerminationSignals() {
  SetEvent(channel_->stop);
  // The watcher may be waiting for the main thread to serve a listener's call.
  MainThread::ServeUntil([this] { return channel_->watcher_done.load(); });
  watcher_.join();
  CloseHandle(channel_->stop);
}

bool TerminationSignals::TakeWaiting() {
  if (g_request == nullptr || WaitForSingleObject(g_request, 0) != WAIT_OBJECT_0) return false;
  NoteSignal(SIGINT);
  return true;
}

void TerminationSignals::Request() {
  InstallOnce();
  SetEvent(g_request);
}

void TerminationSignals::Watch() {
  WatchUntilStopped();
  channel_->watcher_done = true;
  MainThread::Wake();
}

void TerminationSignals::WatchUntilStopped() {
  const HANDLE events[] = {channel_->stop, g_request};
  while (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) Deliver(SIGINT);
}

}  // namespace halvern::platform
