#pragma once

#include <optional>

#include "platform/toolkit/Color.h"
#include "platform/toolkit/Component.h"

namespace halvern::platform {

// A text on the window's background. Labels are transparent: what lies under
// them (a shape, say) shows around the letters.
class TLabel : public TControl {
 public:
  TLabel(TApplication& application, const TControlDesign& design)
      : TControl(application, design),
        caption_(design.caption),
        font_color_(design.font_color),
        centered_(design.centered),
        focus_control_(design.focus_control) {}

  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string caption) {
    if (caption == caption_) return;
    caption_ = std::move(caption);
    CaptionChanged();
  }

  // Empty: the system's window text colour.
  const std::optional<TColor>& FontColor() const { return font_color_; }
  void SetFontColor(TColor color) {
    if (font_color_ == color) return;
    font_color_ = color;
    FontColorChanged();
  }

  bool Centered() const { return centered_; }

  // The name of the control this label captions, or empty.
  const std::string& FocusControl() const { return focus_control_; }

 protected:
  virtual void CaptionChanged() = 0;    // backend: show Caption()
  virtual void FontColorChanged() = 0;  // backend: show FontColor()

 private:
  std::string caption_;
  std::optional<TColor> font_color_;
  bool centered_;
  std::string focus_control_;
};

}  // namespace halvern::platform
