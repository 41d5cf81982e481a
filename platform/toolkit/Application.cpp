#include "platform/toolkit/Application.h"

#include <exception>

#include "platform/thread/MainThread.h"

namespace halvern::platform {

TApplication::TApplication() {
  MainThread::Adopt();
}

TApplication::~TApplication() = default;

void TApplication::CreateForm(const FormFactory& factory) {
  if (main_form_) throw Exception("The application has a main form already");
  main_form_ = factory(*this);
  try {
    main_form_->FormCreate(main_form_.get());
  } catch (...) {
    HandleException();
  }
}

void TApplication::DestroyMainForm() {
  if (!main_form_) return;
  try {
    main_form_->FormDestroy(main_form_.get());
  } catch (...) {
    HandleException();
  }
  main_form_.reset();
}

void TApplication::HandleException() {
  try {
    throw;
  } catch (const std::exception& error) {
    ShowException(MessageOf(error));
  } catch (...) {
    ShowException("Unknown exception");
  }
}

void TApplication::Terminate() {
  terminated_ = true;
}

}  // namespace halvern::platform
