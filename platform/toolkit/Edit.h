#pragma once

#include "platform/toolkit/Component.h"

namespace halvern::platform {

// A single-line text that the user can read and select but not change. The
// text is single-byte text in the system code page.
class TEdit : public TControl {
 public:
  TEdit(TApplication& application, const TControlDesign& design)
      : TControl(application, design), text_(design.caption) {}

  const std::string& Text() const { return text_; }
  void SetText(std::string text) {
    if (text == text_) return;
    text_ = std::move(text);
    TextChanged();
  }

 protected:
  virtual void TextChanged() = 0;  // backend: show Text()

 private:
  std::string text_;
};

}  // namespace halvern::platform
