#pragma once

#include "platform/toolkit/controls/Color.h"
#include "platform/toolkit/forms/Component.h"

namespace halvern::platform {

// A filled rounded rectangle without outline.
class TShape : public TControl {
 public:
  TShape(TApplication& application, const ControlDesign& design)
      : TControl(application, design), FBrushColor(design.brush_color) {}

  TColor BrushColor() const { return FBrushColor; }
  void SetBrushColor(TColor color) {
    if (color == FBrushColor) return;
    FBrushColor = color;
    BrushColorChanged();
  }

 protected:
  virtual void BrushColorChanged() = 0;  // backend: paint with BrushColor()

 private:
  TColor FBrushColor;
};

}  // namespace halvern::platform
