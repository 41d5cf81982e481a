#pragma once

#include "platform/toolkit/forms/Component.h"

namespace halvern::platform {

// A push button. Nothing is bound to it: pressing it changes nothing.
class TButton : public TControl {
 public:
  TButton(TApplication& application, const ControlDesign& design)
      : TControl(application, design), FCaption(design.caption) {}

  const std::string& Caption() const { return FCaption; }

 private:
  std::string FCaption;
};

}  // namespace halvern::platform
