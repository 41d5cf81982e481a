#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/toolkit/controls/Anchors.h"
#include "platform/toolkit/controls/Color.h"

namespace halvern::platform {

enum class ControlKind { Shape, Label, Edit, Memo, CheckBox, Button, Timer };

// One row of a window's design: a control (or the invisible timer) with its
// design values. Each backend builds its controls from these rows alone, so
// a window looks and behaves the same whichever backend shows it.
struct ControlDesign {
  ControlKind kind = ControlKind::Label;
  std::string name;
  Bounds bounds;  // client coordinates at 96 dots per inch
  TAnchors anchors = {akLeft, akTop};
  std::string caption;               // caption of a label, check box or button; text of an edit
  int tab_order = -1;                // position in the tab order; -1: not a tab stop
  bool checked = false;              // check box
  bool centered = false;             // label: text centred in its bounds
  std::optional<TColor> font_color;  // label: the system's window text colour when empty
  TColor brush_color;                // shape: fill colour
  std::string focus_control;         // label: the name of the control it captions
  uint32_t interval = 0;             // timer: ms
  bool enabled = false;              // timer
};

// A window's design: its caption, client size and controls in the order in
// which they are created and painted (later ones over earlier ones).
struct FormDesign {
  std::string name;
  std::string caption;
  Size client;
  std::vector<ControlDesign> controls;
};

}  // namespace halvern::platform
