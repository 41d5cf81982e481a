#pragma once

#include <vector>

#include "platform/toolkit/forms/Component.h"

namespace halvern::platform {

// A multi-line text that the user can read and select but not change. Lines
// are single-byte text in the system code page.
class TMemo : public TControl {
 public:
  TMemo(TApplication& application, const ControlDesign& design) : TControl(application, design) {}

  const std::vector<std::string>& Lines() const { return FLines; }

  // Replaces all lines by `lines`.
  void SetLines(std::vector<std::string> lines) {
    if (lines == FLines) return;
    FLines = std::move(lines);
    LinesChanged();
  }

 protected:
  virtual void LinesChanged() = 0;  // backend: show Lines()

 private:
  std::vector<std::string> FLines;
};

}  // namespace halvern::platform
