#pragma once

#include <memory>
#include <string>

#include "platform/toolkit/forms/Application.h"

class QApplication;
class QTimer;

namespace halvern::platform {

// The backend on Qt 6 Widgets: each form is a top-level window with its own
// taskbar entry, its controls at their design places, moved by their anchors
// when the window is resized. Run is Qt's event loop; it serves other threads'
// calls through MainThread's wake hook, and SIGINT and SIGTERM close the main
// window as its close button does. The error report is a modal message box
// with the error icon and an OK button. The form's timers wake the loop
// through one single-shot Qt timer set to the next deadline.
//
// Needs a display (or QT_QPA_PLATFORM=offscreen); one at a time per process.
class QtApplication : public TApplication {
 public:
  // `program` names the application (message box titles).
  explicit QtApplication(const std::string& program);
  ~QtApplication() override;

  void Run() override;
  void ShowException(const std::string& message) override;
  void Terminate() override;
  std::unique_ptr<FormWindow> CreateWindow(TForm& form, const FormDesign& design) override;

 protected:
  void TimersChanged() override;

 private:
  std::string program_;
  int argc_ = 1;
  char* argv_[2] = {program_.data(), nullptr};
  std::unique_ptr<QApplication> qt_;
  std::unique_ptr<QTimer> next_tick_;  // made after qt_ and destroyed before it
};

}  // namespace halvern::platform
