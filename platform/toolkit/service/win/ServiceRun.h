#pragma once

#include <string>

#include "platform/toolkit/forms/Application.h"

namespace halvern::platform::service {

// The program as the Windows service "Halvern", started by the service
// control manager (with "--service run", ServiceDefinition.h). Connects the
// process to the manager, which runs the service on a thread of its own:
// that thread becomes the main thread, creates the main form with `factory`
// on the headless backend and runs its message loop, while the service
// reports "running". Stop, shutdown and pre-shutdown end the loop as SIGTERM
// does on Linux (ServiceControl.h): the main form is closed and destroyed,
// so the link is closed and the settings are saved, with "stop pending"
// reported meanwhile. Nothing else ends it: the console's events (a user's
// log-off included) and the session's end are ignored (TerminationSignals.h
// with ProcessRole::kService). What the headless program writes to standard output
// and standard error (its state, the link's events, errors) goes to the
// Windows Event Log, one event per line (EventLogStream.h); standard error's
// lines as errors.
//
// Returns the process's exit code once the service has stopped: 0, or 1
// when `factory` failed (the service then reports a service-specific error,
// so that the manager's failure actions restart it). Started any other way
// (from a prompt, say), the process has no manager to connect to: returns 2
// with a message on standard error. Main thread of the process, once.
int RunService(const FormFactory& factory, const std::string& program);

}  // namespace halvern::platform::service
