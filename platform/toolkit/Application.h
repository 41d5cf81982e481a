#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/toolkit/Form.h"

namespace halvern::platform {

// Creates a form (in practice the program's main form) for `application`.
using FormFactory = std::function<std::unique_ptr<TForm>(TApplication& application)>;

// The application: the toolkit backend, the main form, the message loop and
// the error report. The thread that creates it becomes the main thread
// (MainThread::Adopt); every function must be called on it. One application
// exists at a time. Program start goes:
//
//   application.CreateForm(factory);  // the main form; FormCreate runs
//   application.Run();                // until the main window is closed
//   application.DestroyMainForm();    // FormDestroy runs
//
// RunApplication (RunApplication.h) does this with the backend that fits.
class TApplication {
 public:
  TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;
  // A backend's destructor calls DestroyMainForm first, while the backend
  // still exists.
  virtual ~TApplication();

  // Creates the main form with `factory` (which builds its window and
  // components), then calls its FormCreate; an exception escaping FormCreate
  // goes to the error report. The application owns the form. An exception
  // from `factory` passes out, and so does a second call.
  void CreateForm(const FormFactory& factory);
  TForm* MainForm() const { return main_form_.get(); }

  // Shows the main form and runs the message loop (input, timer ticks and the
  // calls of other threads through MainThread::Synchronize) until the main
  // form's window is closed. Returns at once when it was closed already.
  virtual void Run() = 0;

  // Calls the main form's FormDestroy (an exception escaping it goes to the
  // error report), then destroys the form with its components. Does nothing
  // when there is no main form.
  void DestroyMainForm();

  // The error report of the exception being handled: call it in a catch block.
  void HandleException();
  // The error report: shows `message` to the user and returns.
  virtual void ShowException(const std::string& message) = 0;

  // The program's log: writes `line` (UTF-8, no line end) whole as one line
  // to standard error; the headless backend writes it to its output, beside
  // what the window shows. Any thread.
  virtual void Log(const std::string& line);

  // Ends the message loop. Windows call it when the main form's is closed.
  virtual void Terminate();
  bool Terminated() const { return terminated_; }

  // Backend: the window of `form`, which is being constructed.
  virtual std::unique_ptr<TFormWindow> CreateWindow(TForm& form, const TFormDesign& design) = 0;

 private:
  std::unique_ptr<TForm> main_form_;
  bool terminated_ = false;
};

}  // namespace halvern::platform
