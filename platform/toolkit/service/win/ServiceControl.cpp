/*
 * Maps control codes and service states to answers with two pure functions, which keep no state
 * and call nothing in the system.
 */
#include "platform/toolkit/service/win/ServiceControl.h"

#include "platform/toolkit/win32/WindowsApi.h"

namespace halvern::platform::service {

ControlAnswer AnswerTo(unsigned long control) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
    case SERVICE_CONTROL_PRESHUTDOWN:
      return ControlAnswer::kEndProgram;
    case SERVICE_CONTROL_INTERROGATE:
      return ControlAnswer::kReportStatus;
    default:
      return ControlAnswer::kNotHandled;
  }
}

unsigned long AcceptedControls(unsigned long state) {
  // Accepting nothing while a stop is pending keeps a second stop request from arriving during the
  // first.
  if (state != SERVICE_RUNNING) return 0;
  return SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN;
}

}  // namespace halvern::platform::service
