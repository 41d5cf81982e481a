#include "platform/toolkit/win32/Win32Application.h"

#include <algorithm>
#include <chrono>

#include "platform/thread/MainThread.h"
#include "platform/toolkit/process/TerminationSignals.h"
#include "platform/toolkit/win32/CodePageText.h"
#include "platform/toolkit/win32/Win32FormWindow.h"

namespace halvern::platform {

namespace {

constexpr wchar_t kServiceClass[] = L"HalvernService";
// Posted by another thread's call (MainThread's wake hook): serve the queue.
constexpr UINT kServeMessage = WM_APP + 1;
// Posted when the next deadline has come already: fire the due timers.
constexpr UINT kTickMessage = WM_APP + 2;
constexpr UINT_PTR kTimerId = 1;

void RegisterServiceClass(WNDPROC procedure) {
  static const bool registered = [procedure] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kServiceClass;
    if (RegisterClassExW(&window_class) == 0) {
      throw Exception("Unable to register the service window's class (error " +
                      std::to_string(GetLastError()) + ")");
    }
    return true;
  }();
  (void)registered;
}

// Whether `window` is one of our forms' top-level windows.
bool IsForm(HWND window) {
  wchar_t name[32] = {};
  return window != nullptr && GetClassNameW(window, name, std::size(name)) > 0 &&
         std::wstring_view(name) == kFormWindowClass;
}

}  // namespace

Win32Application::Win32Application(const std::string& program) : title_(ToWide(program)) {
  ScreenDpi();  // declares the process DPI-aware before its first window
  RegisterServiceClass(ServiceProcedure);
  service_ = CreateWindowExW(0, kServiceClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
  if (service_ == nullptr) {
    throw Exception("Unable to create the service window (error " + std::to_string(GetLastError()) +
                    ")");
  }
  SetWindowLongPtrW(service_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  // Another thread's call posts a message that serves it on this thread.
  MainThread::SetWakeHook([window = service_] { PostMessageW(window, kServeMessage, 0, 0); });
}

Win32Application::~Win32Application() {
  DestroyMainForm();
  MainThread::SetWakeHook({});
  SetWindowLongPtrW(service_, GWLP_USERDATA, 0);
  DestroyWindow(service_);
}

std::unique_ptr<FormWindow> Win32Application::CreateWindow(TForm& form, const FormDesign& design) {
  // Closing the main form's window ends the loop.
  return std::make_unique<Win32FormWindow>(*this, design, [this, &form] {
    if (&form == MainForm()) Terminate();
  });
}

void Win32Application::Run() {
  if (!MainForm() || Terminated()) return;
  MainForm()->Show();
  // A request to end closes the window on the main thread; the queued call
  // also wakes the loop, whenever it arrives. One that came before closes it now.
  TerminationSignals::Listener close_on_request([this] {
    MainThread::Synchronize([this] {
      if (MainForm()) MainForm()->Close();
    });
  });
  MSG message{};
  while (!Terminated()) {
    if (GetMessageW(&message, nullptr, 0, 0) <= 0) {
      TApplication::Terminate();  // WM_QUIT: someone asked the thread to end
      break;
    }
    // Tab and the arrow keys move the focus between a form's controls.
    const HWND root = GetAncestor(message.hwnd, GA_ROOT);
    if (IsForm(root) && IsDialogMessageW(root, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// The loop looks at Terminated after each message: this one wakes it.
void Win32Application::Terminate() {
  TApplication::Terminate();
  PostMessageW(service_, WM_NULL, 0, 0);
}

void Win32Application::ShowException(const std::string& message) {
  const HWND owner = GetActiveWindow();
  MessageBoxW(owner, ToWide(message).c_str(), title_.c_str(),
              MB_OK | MB_ICONERROR | (owner == nullptr ? MB_TASKMODAL : 0));
}

// Sets the timer to the earliest deadline, rounded up so that it does not
// fire just before it; a deadline that has come is posted at once.
void Win32Application::TimersChanged() {
  if (service_ == nullptr) return;
  const std::optional<TimerClock::TimePoint> next = NextTimerDeadline();
  if (!next) {
    KillTimer(service_, kTimerId);
    return;
  }
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock().Now());
  if (wait.count() <= 0) {
    KillTimer(service_, kTimerId);
    if (!tick_posted_) tick_posted_ = PostMessageW(service_, kTickMessage, 0, 0) != FALSE;
    return;
  }
  SetTimer(service_, kTimerId, static_cast<UINT>(std::min<int64_t>(wait.count(), USER_TIMER_MAXIMUM)),
           nullptr);
}

void Win32Application::Tick() {
  tick_posted_ = false;
  KillTimer(service_, kTimerId);
  FireDueTimers();
  TimersChanged();
}

LRESULT CALLBACK Win32Application::ServiceProcedure(HWND window, UINT message, WPARAM wparam,
                                                    LPARAM lparam) {
  auto* application = reinterpret_cast<Win32Application*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (application == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  // Nothing may unwind through the system's frames: a failure is reported here.
  try {
    switch (message) {
      case kServeMessage:
        MainThread::ServePending();
        return 0;
      case kTickMessage:
      case WM_TIMER:
        application->Tick();
        return 0;
      default:
        break;
    }
  } catch (...) {
    application->HandleException();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace halvern::platform
