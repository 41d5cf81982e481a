#pragma once

namespace halvern::platform::service {

// What the running service does with a control of the service control
// manager (the dwControl of its HandlerEx), kept apart from the handler so
// that the mapping itself can be checked.
enum class ControlAnswer {
  // Stop, shutdown and pre-shutdown: end the program as SIGTERM does on
  // Linux (the link closed, the settings saved). The handler reports "stop
  // pending" with a wait hint and asks the message loop to end.
  kEndProgram,
  // Interrogate: nothing to do; the handler answers NO_ERROR and the
  // manager keeps the last status reported.
  kReportStatus,
  // Anything else (pause, parameter change, device and session events): not
  // handled; the handler answers ERROR_CALL_NOT_IMPLEMENTED.
  kNotHandled,
};

ControlAnswer AnswerTo(unsigned long control);

// The controls a service in `state` (a SERVICE_* state) accepts: stop,
// shutdown and pre-shutdown while it runs, none while it starts or stops.
unsigned long AcceptedControls(unsigned long state);

}  // namespace halvern::platform::service
