/*
 * Holds the name, place and anchors taken from the design, and runs event handlers so that an
 * exception from one ends in the application's error report and the raising code carries on.
 */
#include "platform/toolkit/forms/Component.h"

#include "platform/toolkit/forms/Application.h"

namespace halvern::platform {

TComponent::TComponent(TApplication& application, std::string name)
    : FApplication(application), FName(std::move(name)) {}

void TComponent::Fire(const TNotifyEvent& event) {
  if (!event) return;
  try {
    event(this);
  } catch (...) {
    FApplication.HandleException();
  }
}

TControl::TControl(TApplication& application, const ControlDesign& design)
    : TComponent(application, design.name), FBounds(design.bounds), FAnchors(design.anchors) {}

}  // namespace halvern::platform
