#pragma once

// <windows.h> for the Win32 backend's sources: the UTF-16 ("W") names, and
// what it would break kept out: the min/max macros, and CreateWindow, which
// would rename TApplication::CreateWindow in every source that includes both.
#ifndef UNICODE
#define UNICODE
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef CreateWindow
