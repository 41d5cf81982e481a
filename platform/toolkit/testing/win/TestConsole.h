#pragma once

namespace halvern::platform::testing {

// Gives the test process a console of its own, once, so that it can send
// console events (GenerateConsoleCtrlEvent) to itself and to the children
// that share it. Under Wine a process started without a terminal has a
// console that takes no events, so the process leaves it first. The test
// process ignores the events while no TerminationSignals listens: its own
// handler, installed before any other, is asked last.
void UseTestConsole();

}  // namespace halvern::platform::testing
