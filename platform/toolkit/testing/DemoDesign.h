#pragma once

#include "app/MainWindowDesign.h"
#include "platform/toolkit/forms/FormDesign.h"

namespace halvern::platform::testing {

// The window the toolkit's tests and demo program show: the bridge's own main
// window, which has one of each control, so that the backends are tested on
// the shapes, places and anchors a real window uses. The tests check its
// places and texts. (A test-only reach into app/: the design is header-only
// data, and the toolkit's libraries never include it.)
inline const FormDesign& DemoWindowDesign() { return app::MainWindowDesign(); }

}  // namespace halvern::platform::testing
