#include "platform/toolkit/Form.h"

#include "platform/toolkit/Application.h"

namespace halvern::platform {

TForm::TForm(TApplication& application, const TFormDesign& design)
    : TComponent(application, design.name),
      caption_(design.caption),
      window_(application.CreateWindow(*this, design)) {
  components_.reserve(design.controls.size());
  for (const TControlDesign& control : design.controls) {
    components_.push_back(window_->CreateComponent(control));
  }
}

TForm::~TForm() {
  components_.clear();
}

void TForm::FormCreate(Object*) {}
void TForm::FormDestroy(Object*) {}

void TForm::Show() {
  window_->Show();
}

void TForm::Close() {
  window_->Close();
}

TComponent* TForm::FindComponent(std::string_view name) const {
  for (const auto& component : components_) {
    if (component->Name() == name) return component.get();
  }
  return nullptr;
}

}  // namespace halvern::platform
