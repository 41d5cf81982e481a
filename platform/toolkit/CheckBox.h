#pragma once

#include "platform/toolkit/Component.h"

namespace halvern::platform {

// A check box. It holds its state; a backend shows it and reports the user's
// changes through SetChecked.
class TCheckBox : public TControl {
 public:
  TCheckBox(TApplication& application, const TControlDesign& design);

  const std::string& Caption() const { return caption_; }
  bool Checked() const { return checked_; }

  // Sets the state. A change, made by the user or by the program, calls
  // OnClick once; setting the current state calls nothing.
  void SetChecked(bool checked);

  TNotifyEvent OnClick;

 protected:
  // Backend: show Checked() without reporting it back as a user's change.
  virtual void CheckedChanged() = 0;

 private:
  std::string caption_;
  bool checked_;
};

}  // namespace halvern::platform
