#include "platform/toolkit/Component.h"

#include "platform/toolkit/Application.h"

namespace halvern::platform {

TComponent::TComponent(TApplication& application, std::string name)
    : application_(application), name_(std::move(name)) {}

void TComponent::Fire(const TNotifyEvent& event) {
  if (!event) return;
  try {
    event(this);
  } catch (...) {
    application_.HandleException();
  }
}

TControl::TControl(TApplication& application, const TControlDesign& design)
    : TComponent(application, design.name), bounds_(design.bounds), anchors_(design.anchors) {}

}  // namespace halvern::platform
