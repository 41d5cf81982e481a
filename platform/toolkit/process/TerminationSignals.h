#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "platform/toolkit/process/EndEvents.h"

namespace halvern::platform {

// Hears the system's requests to end the program for the whole of its life,
// so that the program ends in order (the main form closed and destroyed, the
// settings saved) whenever the request comes: before the main form exists,
// while its message loop runs, or while it ends.
//
// The requests are SIGINT, SIGTERM and SIGHUP on Linux (SIGHUP: a closed
// terminal would otherwise end the program without saving). The constructor
// blocks them in the calling thread, which must be the main thread before any
// other thread exists: every thread inherits the mask, so no thread ever runs
// a handler, and one watcher thread takes them with signalfd. They stay
// blocked after the destructor: a request from then on is left pending and
// the program's end, already under way, is its answer. SIGPIPE is not one
// of them (ProgramStart.h ignores it). A request must be sent to the
// process (kill), as the system does, not to a thread (raise, pthread_kill).
//
// On Windows the requests are Ctrl+C and Ctrl+Break in the console, the
// console's closing, log-off and shutdown, heard by a console control
// handler and, since a process that has loaded user32 hears of log-off and
// shutdown only through its top-level windows, by a hidden window of its
// own (WM_ENDSESSION); the service's stop controls are passed on with
// Request. Which of them end the program depends on `role` (EndEvents.h):
// the service ignores log-off and the session's end. Windows ends a process
// as soon as its handler of the console's closing, log-off or shutdown (or
// its answer to WM_ENDSESSION) returns: those handlers hold the process from
// the request until the program has ended (its end ends them), for at most
// kEndOfSessionHoldMs; Windows' own limit, a few seconds, usually comes
// first. The handlers stay installed until the process ends.
//
// A request reaches the program through the Listener that lives at the time
// (the message loop's); one that comes while none lives waits for the next
// Listener. Create and destroy it on the main thread; one at a time.
class TerminationSignals {
 public:
  static constexpr int kEndOfSessionHoldMs = 30000;

  explicit TerminationSignals(ProcessRole role = ProcessRole::kProgram);
  // Stops the watcher thread, serving the main thread's queued calls while
  // it ends.
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // Asks for the end as the system's requests do, from any thread (the
  // Windows service's control handler).
  static void Request();

  // The signal of the latest request (SIGINT, SIGTERM or SIGHUP; on Windows
  // SIGINT for each, as a console's Ctrl+C); 0 before any. Any thread: read it
  // in a Listener's call for the request that call passes on.
  static int LastSignal();

  // Routes the requests to `on_request` for as long as it lives. A request
  // that came before (since the program's start) is passed on at once, on
  // the constructing thread; later ones on the watcher thread, which
  // `on_request` may therefore block, for instance in MainThread::Synchronize.
  // Several requests close together may reach it once. Create and destroy it
  // on the main thread; one at a time. The destructor waits for a call under
  // way, serving the main thread's queued calls meanwhile; no call follows.
  class Listener {
   public:
    explicit Listener(std::function<void()> on_request);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

   private:
    std::function<void()> on_request_;
    friend class TerminationSignals;
  };

 private:
  struct Channel;  // how the system's requests reach the watcher thread
  void Watch();
  void WatchUntilStopped();
  // The watcher: one request came, by `signal`; passes it to the listener,
  // if any.
  static void Deliver(int signal);
  // Notes the signal of a request (Deliver, TakeWaiting).
  static void NoteSignal(int signal);
  // Takes one request that the system holds for the watcher, which has not
  // taken it yet; false when there is none. Any thread, without waiting.
  static bool TakeWaiting();

  std::unique_ptr<Channel> channel_;
  std::thread watcher_;
};

}  // namespace halvern::platform
