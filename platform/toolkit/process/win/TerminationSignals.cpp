#include "platform/toolkit/process/TerminationSignals.h"

#include <atomic>
#include <mutex>
#include <system_error>

#include "platform/thread/MainThread.h"
#include "platform/toolkit/win32/WindowsApi.h"

namespace halvern::platform {

namespace {

// Process-wide and never torn down: the system's handler threads may still
// run while the process ends.
HANDLE g_request = nullptr;                // auto-reset: an end was asked for
std::atomic<bool> g_active{false};         // a TerminationSignals lives
std::atomic<bool> g_ending{false};         // its loop is over: the program is ending
std::once_flag g_installed;
// A bound for the session window's making (a thread's first window may take a moment).
constexpr DWORD kSessionWindowBoundMs = 10000;

// The console's closing, log-off or shutdown: asks for the end (when a loop
// runs) and keeps the process alive while it shuts down; returning lets
// Windows end it. Returns false when nothing is running that would end.
bool HoldForTheEnd() {
  if (g_active) {
    SetEvent(g_request);
  } else if (!g_ending) {
    return false;
  }
  // The program's end (ExitProcess) ends this thread long before this does.
  Sleep(TerminationSignals::kEndOfSessionHoldMs);
  return true;
}

// Runs on a thread that the system starts for each console event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      if (!g_active) return FALSE;  // as before: the process ends
      SetEvent(g_request);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      return HoldForTheEnd() ? TRUE : FALSE;
    default:
      return FALSE;
  }
}

// A process that has loaded user32 gets no console event at log-off and
// shutdown; its top-level windows get WM_QUERYENDSESSION and WM_ENDSESSION
// instead, and Windows may end it once they have returned. This hidden
// window, on a thread of its own, lives as long as the process.
LRESULT CALLBACK OnSessionMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      if (wparam) HoldForTheEnd();
      return 0;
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
  const bool made = RegisterClassExW(&window_class) != 0 &&
                    CreateWindowExW(0, window_class.lpszClassName, L"Halvern session", WS_POPUP,
                                    0, 0, 0, 0, nullptr, nullptr, window_class.hInstance,
                                    nullptr) != nullptr;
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
    // The session's end is heard from the loop's start on. The event stays
    // open: after a timed-out wait the thread may still set it.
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

TerminationSignals::TerminationSignals(std::function<void()> on_signal)
    : on_signal_(std::move(on_signal)), channel_(std::make_unique<Channel>()) {
  InstallOnce();
  channel_->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (channel_->stop == nullptr) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "CreateEvent");
  }
  ResetEvent(g_request);  // a request from before this loop is not for it
  g_ending = false;
  watcher_ = std::thread([this] { Watch(); });
  g_active = true;
}

TerminationSignals::~TerminationSignals() {
  g_active = false;
  g_ending = true;
  SetEvent(channel_->stop);
  // The watcher may be waiting for the main thread to serve its call.
  MainThread::ServeUntil([this] { return channel_->watcher_done.load(); });
  watcher_.join();
  CloseHandle(channel_->stop);
}

void TerminationSignals::Watch() {
  const HANDLE events[] = {channel_->stop, g_request};
  while (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) on_signal_();
  channel_->watcher_done = true;
  MainThread::Wake();
}

}  // namespace halvern::platform
