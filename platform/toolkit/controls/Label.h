#pragma once

#include <optional>

#include "platform/toolkit/controls/Color.h"
#include "platform/toolkit/forms/Component.h"

namespace halvern::platform {

// A text on the window's background. Labels are transparent: what lies under
// them (a shape, say) shows around the letters.
class TLabel : public TControl {
 public:
  TLabel(TApplication& application, const ControlDesign& design)
      : TControl(application, design),
        FCaption(design.caption),
        FFontColor(design.font_color),
        FCentered(design.centered),
        FFocusControl(design.focus_control) {}

  const std::string& Caption() const { return FCaption; }
  void SetCaption(std::string caption) {
    if (caption == FCaption) return;
    FCaption = std::move(caption);
    CaptionChanged();
  }

  // Empty: the system's window text colour.
  const std::optional<TColor>& FontColor() const { return FFontColor; }
  void SetFontColor(TColor color) {
    if (FFontColor == color) return;
    FFontColor = color;
    FontColorChanged();
  }

  bool Centered() const { return FCentered; }

  // The name of the control this label captions, or empty.
  const std::string& FocusControl() const { return FFocusControl; }

 protected:
  virtual void CaptionChanged() = 0;    // backend: show Caption()
  virtual void FontColorChanged() = 0;  // backend: show FontColor()

 private:
  std::string FCaption;
  std::optional<TColor> FFontColor;
  bool FCentered;
  std::string FFocusControl;
};

}  // namespace halvern::platform
