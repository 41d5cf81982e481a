#pragma once

#include "platform/toolkit/forms/Component.h"

namespace halvern::platform {

// A single-line text that the user can read and select but not change. The
// text is single-byte text in the system code page.
class TEdit : public TControl {
 public:
  TEdit(TApplication& application, const ControlDesign& design)
      : TControl(application, design), FText(design.caption) {}

  const std::string& Text() const { return FText; }
  void SetText(std::string text) {
    if (text == FText) return;
    FText = std::move(text);
    TextChanged();
  }

 protected:
  virtual void TextChanged() = 0;  // backend: show Text()

 private:
  std::string FText;
};

}  // namespace halvern::platform
