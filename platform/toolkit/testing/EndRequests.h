#pragma once

#include <ostream>
#include <vector>

namespace halvern::platform::testing {

// A request to end a program, as TerminationSignals hears it: SIGINT, SIGHUP
// and SIGTERM on Linux (SIGTERM last); Ctrl+C on Windows (Ctrl+Break too on
// Windows itself, but Wine, which runs the tests, passes on Ctrl+C alone).
struct EndRequest {
  const char* name;  // for the test's name: "SIGINT", "CtrlC"
  int code;          // the signal, or the console event
};

inline void PrintTo(const EndRequest& request, std::ostream* out) {
  *out << request.name;
}

// This system's end requests.
const std::vector<EndRequest>& EndRequests();

// Sends `request` to this process as the system does: on Linux the signal to
// the process (kill), not to the calling thread, which blocks it like every
// thread of a test program that uses these (they are blocked at its start, as
// the program's start blocks them). On Windows the console event goes to every
// process on this process's console (its children included); the test
// process itself ignores it until it has made a TerminationSignals, whose
// handler then counts it as a request.
void RaiseInThisProcess(const EndRequest& request);

}  // namespace halvern::platform::testing
