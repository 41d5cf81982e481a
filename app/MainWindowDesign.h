#pragma once

#include "platform/toolkit/forms/FormDesign.h"

namespace halvern::app {

// The design of the bridge's main window Form2: caption, client size and the
// controls with their positions, texts, anchors, tab order and colours.
const platform::FormDesign& MainWindowDesign();

}  // namespace halvern::app
