#pragma once

#include "platform/toolkit/Component.h"

namespace halvern::platform {

// A push button. Nothing is bound to it: pressing it changes nothing.
class TButton : public TControl {
 public:
  TButton(TApplication& application, const TControlDesign& design)
      : TControl(application, design), caption_(design.caption) {}

  const std::string& Caption() const { return caption_; }

 private:
  std::string caption_;
};

}  // namespace halvern::platform
