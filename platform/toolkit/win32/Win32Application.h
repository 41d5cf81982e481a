#pragma once

#include <memory>
#include <string>

#include "platform/toolkit/forms/Application.h"
#include "platform/toolkit/win32/WindowsApi.h"

namespace halvern::platform {

// The backend on plain Win32: each form is a top-level window with its own
// taskbar entry and Win32 controls (Win32FormWindow.h). Run is the thread's
// message loop. Other threads' calls and the form's timers reach the main
// thread through a hidden message-only window: a posted message that serves
// MainThread's queue, and one SetTimer set to the next deadline. So any
// message loop of the main thread serves both, the error box's and the
// window's move and size loops included. Ctrl+C, Ctrl+Break, closing the
// console, log-off and shutdown close the main window as its close button
// does (TerminationSignals). The error report is a modal MessageBoxW with the
// error icon and an OK button.
//
// One at a time per process; create, use and destroy it on the main thread.
class Win32Application : public TApplication {
 public:
  // `program` names the application (the error box's title).
  explicit Win32Application(const std::string& program);
  ~Win32Application() override;

  void Run() override;
  void ShowException(const std::string& message) override;
  void Terminate() override;
  std::unique_ptr<FormWindow> CreateWindow(TForm& form, const FormDesign& design) override;

  // The message-only window that serves the queue and the timers.
  HWND ServiceWindow() const { return service_; }

 protected:
  void TimersChanged() override;

 private:
  static LRESULT CALLBACK ServiceProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void Tick();

  std::wstring title_;
  HWND service_ = nullptr;
  bool tick_posted_ = false;  // a zero wait was posted and has not been served yet
};

}  // namespace halvern::platform
