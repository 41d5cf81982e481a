#pragma once

#include "platform/toolkit/FormDesign.h"

namespace halvern::platform {

// The design of the bridge's main window Form2: caption, client size and the
// controls with their positions, texts, anchors, tab order and colours.
const TFormDesign& MainWindowDesign();

}  // namespace halvern::platform
