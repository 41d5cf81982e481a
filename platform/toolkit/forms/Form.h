#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/Exception.h"
#include "platform/toolkit/forms/Component.h"
#include "platform/toolkit/forms/FormDesign.h"

namespace halvern::platform {

class TForm;

// A backend's top-level window for one form. It creates the form's
// components, shows the window and closes it. Owned by its form, which
// destroys the components before the window.
class FormWindow {
 public:
  virtual ~FormWindow() = default;

  // Creates the component of one design row inside this window.
  virtual std::unique_ptr<TComponent> CreateComponent(const ControlDesign& design) = 0;

  // Shows the window with its components as they are now.
  virtual void Show() = 0;

  // Closes the window as its frame's close button does; closing the main
  // form's window ends the message loop.
  virtual void Close() = 0;
};

// A top-level window. A concrete form derives from it, passes its design to
// this constructor, finds its components with Find (they all exist once this
// constructor has returned), binds their events and overrides FormCreate and
// FormDestroy:
//
//   class TMyForm : public TForm {
//    public:
//     explicit TMyForm(TApplication& application)
//         : TForm(application, MyFormDesign()), Timer1(Find<TTimer>("Timer1")) {
//       Timer1.OnTimer = [this](Object* Sender) { Timer1Timer(Sender); };
//     }
//     TTimer& Timer1;
//     ...
//   };
//
// The application creates forms (TApplication::CreateForm) and destroys them;
// a form and its components are used on the main thread only.
class TForm : public TComponent {
 public:
  // Builds the window and the components of `design` through the
  // application's backend, in the design's order.
  TForm(TApplication& application, const FormDesign& design);
  ~TForm() override;

  const std::string& Caption() const { return FCaption; }

  // Called by the application once the form and its components exist, before
  // the window is first shown.
  virtual void FormCreate(Object* Sender);
  // Called by the application when the form is being destroyed, while its
  // components still exist.
  virtual void FormDestroy(Object* Sender);

  void Show();
  void Close();

  // The component named `name`, which must be a T. Raises Exception when
  // there is none of that name and kind (a form that does not match its
  // design).
  template <typename T>
  T& Find(std::string_view name) const {
    if (auto* component = dynamic_cast<T*>(FindComponent(name))) return *component;
    throw Exception("Form " + Name() + " has no component " + std::string(name) +
                    " of the kind asked for");
  }

  // Every component, in creation order.
  const std::vector<std::unique_ptr<TComponent>>& Components() const { return FComponents; }

 private:
  TComponent* FindComponent(std::string_view name) const;

  std::string FCaption;
  std::unique_ptr<FormWindow> FWindow;
  std::vector<std::unique_ptr<TComponent>> FComponents;  // destroyed before FWindow
};

}  // namespace halvern::platform
