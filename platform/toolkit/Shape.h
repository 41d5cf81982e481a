#pragma once

#include "platform/toolkit/Color.h"
#include "platform/toolkit/Component.h"

namespace halvern::platform {

// A filled rounded rectangle without outline.
class TShape : public TControl {
 public:
  TShape(TApplication& application, const TControlDesign& design)
      : TControl(application, design), brush_color_(design.brush_color) {}

  TColor BrushColor() const { return brush_color_; }
  void SetBrushColor(TColor color) {
    if (color == brush_color_) return;
    brush_color_ = color;
    BrushColorChanged();
  }

 protected:
  virtual void BrushColorChanged() = 0;  // backend: paint with BrushColor()

 private:
  TColor brush_color_;
};

}  // namespace halvern::platform
