/*
 * Builds a form by asking the application for a window and then that window for one component per
 * design row; lookup by name searches them in that order, so the first match wins.
 */
#include "platform/toolkit/forms/Form.h"

#include "platform/toolkit/forms/Application.h"

namespace halvern::platform {

TForm::TForm(TApplication& application, const FormDesign& design)
    : TComponent(application, design.name),
      FCaption(design.caption),
      FWindow(application.CreateWindow(*this, design)) {
  FComponents.reserve(design.controls.size());
  for (const ControlDesign& control : design.controls) {
    FComponents.push_back(FWindow->CreateComponent(control));
  }
}

TForm::~TForm() {
  // Components go while FWindow still stands, since they may hold a reference to it.
  FComponents.clear();
}

void TForm::FormCreate(Object*) {}
void TForm::FormDestroy(Object*) {}

void TForm::Show() {
  FWindow->Show();
}

void TForm::Close() {
  FWindow->Close();
}

TComponent* TForm::FindComponent(std::string_view name) const {
  for (const auto& component : FComponents) {
    if (component->Name() == name) return component.get();
  }
  return nullptr;
}

}  // namespace halvern::platform
