#include "platform/toolkit/CheckBox.h"

namespace halvern::platform {

TCheckBox::TCheckBox(TApplication& application, const TControlDesign& design)
    : TControl(application, design), caption_(design.caption), checked_(design.checked) {}

void TCheckBox::SetChecked(bool checked) {
  if (checked == checked_) return;
  checked_ = checked;
  CheckedChanged();
  Fire(OnClick);
}

}  // namespace halvern::platform
