#pragma once

#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <ostream>
#include <vector>

#include "platform/toolkit/forms/Application.h"

namespace halvern::platform {

// The backend without a display, for services and tests. Its components hold
// their state like any other; its window writes what it would show to `out`:
// when shown, the text of every single- and multi-line text control (with the
// caption of the label that names it) and every other label's text; after
// that, each change of one of these. Each line starts with the form's caption
// and ": ", so the main window's indicator reads "Halvern: on" / "Halvern: off".
// Texts are written in UTF-8. The error report writes the message as one line
// to `err`; the program's log (Log) writes its lines to `out` too, and lines
// of different threads never mix.
//
// Run waits for the next timer tick in MainThread::WaitAndServe, so it
// sleeps between ticks and serves other threads' calls at once. SIGINT and
// SIGTERM close the main window while Run runs.
class HeadlessApplication : public TApplication {
 public:
  explicit HeadlessApplication(std::ostream& out = std::cout, std::ostream& err = std::cerr);
  ~HeadlessApplication() override;

  void Run() override;
  void ShowException(const std::string& message) override;
  void Log(const std::string& line) override;
  std::unique_ptr<FormWindow> CreateWindow(TForm& form, const FormDesign& design) override;

 private:
  std::chrono::milliseconds TimeToNextTick() const;

  std::ostream& out_;  // guarded by out_lock_ (the windows write through Log)
  std::mutex out_lock_;
  std::ostream& err_;
};

}  // namespace halvern::platform
