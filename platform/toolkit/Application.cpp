#include "platform/toolkit/Application.h"

#include <unistd.h>

#include <cerrno>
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

// One write for the whole line, so that lines of several threads never mix.
void TApplication::Log(const std::string& line) {
  const std::string text = line + "\n";
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to write: the log is lost, the program goes on
    written += static_cast<size_t>(n);
  }
}

void TApplication::Terminate() {
  terminated_ = true;
}

}  // namespace halvern::platform
