#pragma once

#include <functional>
#include <string>

#include "base/Object.h"
#include "platform/toolkit/forms/FormDesign.h"

namespace halvern::platform {

class TApplication;

// An event: a callback bound to an object, receiving the raising component as
// Sender.
using TNotifyEvent = std::function<void(Object* Sender)>;

// Something a form owns and finds by name: a control or a timer. Components
// are created by the application's backend from a design row, live on the
// main thread and are used only there. The application must outlive them.
class TComponent : public Object {
 public:
  TComponent(TApplication& application, std::string name);
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  const std::string& Name() const { return FName; }
  TApplication& Application() const { return FApplication; }

 protected:
  // Calls `event` (when bound) with this component as Sender. An exception
  // escaping it goes to the application's error report and stops here.
  void Fire(const TNotifyEvent& event);

 private:
  TApplication& FApplication;
  std::string FName;
};

// A visible component with its design place and anchors.
class TControl : public TComponent {
 public:
  TControl(TApplication& application, const ControlDesign& design);

  const Bounds& BoundsRect() const { return FBounds; }
  TAnchors Anchors() const { return FAnchors; }

 private:
  Bounds FBounds;
  TAnchors FAnchors;
};

}  // namespace halvern::platform
