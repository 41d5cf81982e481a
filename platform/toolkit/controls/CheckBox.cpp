#include "platform/toolkit/controls/CheckBox.h"

namespace halvern::platform {

TCheckBox::TCheckBox(TApplication& application, const ControlDesign& design)
    : TControl(application, design), FCaption(design.caption), FChecked(design.checked) {}

void TCheckBox::SetChecked(bool checked) {
  if (checked == FChecked) return;
  FChecked = checked;
  CheckedChanged();
  Fire(OnClick);
}

}  // namespace halvern::platform
