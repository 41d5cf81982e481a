#pragma once

#include "platform/toolkit/forms/FormDesign.h"

// GCC 12 warns about every member that a designated initializer leaves to its
// default, which is what the rows below do on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace halvern::app {

// The design of the bridge's main window Form2: caption, client size and the
// controls with their positions, texts, anchors, tab order and colours.
// Header-only: the toolkit's tests and demo show this window too (see
// platform/toolkit/testing/DemoDesign.h) without linking the bridge.
inline const platform::FormDesign& MainWindowDesign() {
  using enum platform::ControlKind;
  using platform::akBottom;
  using platform::akLeft;
  using platform::akRight;
  using platform::akTop;
  using platform::clMaroon;
  using platform::clWhite;
  static const platform::FormDesign design{
      .name = "Form2",
      .caption = "Halvern",
      .client = {485, 281},
      .controls =
          {
              {.kind = Shape,
               .name = "Shape1",
               .bounds = {65, 13, 35, 19},
               .brush_color = clMaroon},
              {.kind = Label,
               .name = "Label1",
               .bounds = {66, 15, 30, 13},
               .caption = "off",
               .centered = true,
               .font_color = clWhite},
              {.kind = Label,
               .name = "Label2",
               .bounds = {8, 45, 60, 13},
               .caption = "Dispositivos:",
               .focus_control = "Memo1"},
              {.kind = Label,
               .name = "Label3",
               .bounds = {115, 14, 44, 13},
               .caption = "Servidor:",
               .focus_control = "Edit1"},
              {.kind = Memo,
               .name = "Memo1",
               .bounds = {8, 64, 469, 178},
               .anchors = {akLeft, akTop, akRight, akBottom},
               .tab_order = 0},
              {.kind = CheckBox,
               .name = "CheckBox1",
               .bounds = {8, 13, 49, 17},
               .caption = "Ativo",
               .tab_order = 1,
               .checked = true},
              {.kind = Button,
               .name = "Button1",
               .bounds = {402, 248, 75, 25},
               .anchors = {akRight, akBottom},
               .caption = "Fechar",
               .tab_order = 2},
              {.kind = Edit, .name = "Edit1", .bounds = {165, 11, 215, 21}, .tab_order = 3},
              {.kind = Timer, .name = "Timer1", .interval = 1, .enabled = true},
          },
  };
  return design;
}

}  // namespace halvern::app

#pragma GCC diagnostic pop
