#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/toolkit/forms/Form.h"
#include "platform/toolkit/forms/TimerClock.h"

namespace halvern::platform {

class TTimer;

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
// RunApplication (shell/RunApplication.h) does this with the backend that fits.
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
  TForm* MainForm() const { return FMainForm.get(); }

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
  bool Terminated() const { return FTerminated; }

  // Backend: the window of `form`, which is being constructed.
  virtual std::unique_ptr<FormWindow> CreateWindow(TForm& form, const FormDesign& design) = 0;

  // The clock the timers count down against: the steady clock, unless a test
  // set its own before creating any form. Not owned: it must outlive every
  // timer of the application.
  const TimerClock& Clock() const { return *FClock; }
  void SetClock(const TimerClock& clock) { FClock = &clock; }

  // Fires every timer whose countdown has run out on the clock, in creation
  // order, until the loop is terminated. The message loop calls it when the
  // next deadline has come; so may a test that moved its clock.
  void FireDueTimers();
  // The earliest deadline of a running timer; nothing when none runs.
  std::optional<TimerClock::TimePoint> NextTimerDeadline() const;

 protected:
  // Backend: a timer started, stopped, restarted or went away, so the next
  // deadline may have moved.
  virtual void TimersChanged() {}

 private:
  friend class TTimer;
  void AddTimer(TTimer* timer);
  void RemoveTimer(TTimer* timer);

  std::unique_ptr<TForm> FMainForm;
  bool FTerminated = false;
  std::vector<TTimer*> FTimers;  // in creation order, which is their firing order
  const TimerClock* FClock = &TimerClock::Steady();
};

}  // namespace halvern::platform
