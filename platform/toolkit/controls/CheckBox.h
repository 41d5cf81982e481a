#pragma once

#include "platform/toolkit/forms/Component.h"

namespace halvern::platform {

// A check box. It holds its state; a backend shows it and reports the user's
// changes through SetChecked.
class TCheckBox : public TControl {
 public:
  TCheckBox(TApplication& application, const ControlDesign& design);

  const std::string& Caption() const { return FCaption; }
  bool Checked() const { return FChecked; }

  // Sets the state. A change, made by the user or by the program, calls
  // OnClick once; setting the current state calls nothing.
  void SetChecked(bool checked);

  TNotifyEvent OnClick;

 protected:
  // Backend: show Checked() without reporting it back as a user's change.
  virtual void CheckedChanged() = 0;

 private:
  std::string FCaption;
  bool FChecked;
};

}  // namespace halvern::platform
