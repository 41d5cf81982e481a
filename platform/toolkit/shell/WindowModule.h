#pragma once

#include "platform/toolkit/forms/Application.h"

// On Linux the window backend (Qt) is a module of its own, loaded at run time
// by the program that shows a window (shell/posix/WindowBackend.cpp), so that
// the program itself links no desktop library and a box without a desktop
// needs none. The module holds only the backend: the toolkit it draws
// (forms, controls, the message loop's contract) is the program's, which
// exports its symbols to it; one toolkit, one process state.

// The module's one entry: the window application named `program`, owned by
// the caller. Raises what QtApplication's constructor raises.
extern "C" halvern::platform::TApplication* HalvernCreateWindowApplication(const char* program);

namespace halvern::platform {

using WindowModuleEntry = decltype(&HalvernCreateWindowApplication);
inline constexpr char kWindowModuleEntry[] = "HalvernCreateWindowApplication";

}  // namespace halvern::platform
