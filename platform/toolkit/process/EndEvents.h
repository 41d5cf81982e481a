#pragma once

namespace halvern::platform {

// What the process is to the system: a program someone runs (from a
// terminal, a desktop, a console, or a Linux service manager, which asks
// with SIGTERM), or the Windows service, which the service control manager
// runs and stops.
enum class ProcessRole { kProgram, kService };

// The system's events that may end the process.
enum class EndEvent {
  kInterrupt,     // SIGINT; Ctrl+C or Ctrl+Break in the console
  kTerminate,     // SIGTERM
  kHangUp,        // SIGHUP: the terminal closed
  kConsoleClose,  // the console window was closed (CTRL_CLOSE_EVENT)
  kLogOff,        // a user logs off (CTRL_LOGOFF_EVENT; WM_ENDSESSION with ENDSESSION_LOGOFF)
  kShutdown,      // the system shuts down (CTRL_SHUTDOWN_EVENT; WM_ENDSESSION otherwise)
  kServiceStop,   // the service control manager's stop, shutdown or pre-shutdown
};

// Whether `event` ends a process in `role` (the main form closed, the
// settings saved, exit status 0). A program ends on every event the system
// sends it. The service ends on the service manager's controls only: it runs
// in a session of its own, so another user's log-off is none of its
// business, and at shutdown the manager tells it (pre-shutdown, shutdown)
// with the time it needs; the console's events and the session's end are
// ignored.
constexpr bool EndsTheProgram(ProcessRole role, EndEvent event) {
  if (role == ProcessRole::kService) return event == EndEvent::kServiceStop;
  return event != EndEvent::kServiceStop;  // a program is never sent one
}

}  // namespace halvern::platform
