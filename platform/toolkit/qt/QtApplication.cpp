#include "platform/toolkit/qt/QtApplication.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <chrono>

#include "platform/thread/MainThread.h"
#include "platform/toolkit/process/TerminationSignals.h"
#include "platform/toolkit/qt/QtFormWindow.h"

namespace halvern::platform {

QtApplication::QtApplication(const std::string& program)
    : program_(program), qt_(std::make_unique<QApplication>(argc_, argv_)) {
  // Only the main window's closing ends the loop, not a message box's.
  QApplication::setQuitOnLastWindowClosed(false);
  next_tick_ = std::make_unique<QTimer>();
  next_tick_->setSingleShot(true);
  next_tick_->setTimerType(Qt::PreciseTimer);
  QObject::connect(next_tick_.get(), &QTimer::timeout, [this] {
    FireDueTimers();
    TimersChanged();
  });
  // The program's icon: the installed theme's "halvern" when there is one,
  // else the copy compiled in (packaging/halvern.svg). The desktop file's name
  // lets Wayland compositors match the window to its menu entry.
  QApplication::setWindowIcon(QIcon::fromTheme("halvern", QIcon(":/halvern/halvern.svg")));
  QGuiApplication::setDesktopFileName("halvern");
  // Another thread's call posts an event that serves it on this thread.
  MainThread::SetWakeHook([qt = qt_.get()] {
    QMetaObject::invokeMethod(qt, [] { MainThread::ServePending(); }, Qt::QueuedConnection);
  });
}

QtApplication::~QtApplication() {
  DestroyMainForm();
  MainThread::SetWakeHook({});
  next_tick_.reset();
  qt_.reset();
}

std::unique_ptr<FormWindow> QtApplication::CreateWindow(TForm& form, const FormDesign& design) {
  // Closing the main form's window ends the loop.
  return std::make_unique<QtFormWindow>(*this, design, [this, &form] {
    if (&form == MainForm()) Terminate();
  });
}

void QtApplication::Run() {
  if (!MainForm() || Terminated()) return;
  MainForm()->Show();
  // A request to end (one that came before included) closes the window from
  // the event loop.
  TerminationSignals::Listener close_on_request([this] {
    QMetaObject::invokeMethod(
        qt_.get(),
        [this] {
          if (MainForm()) MainForm()->Close();
        },
        Qt::QueuedConnection);
  });
  if (!Terminated()) QApplication::exec();
}

void QtApplication::Terminate() {
  TApplication::Terminate();
  QApplication::exit(0);
}

// Sets the single-shot timer to the earliest deadline, rounded up so that it
// does not fire just before it.
void QtApplication::TimersChanged() {
  if (!next_tick_) return;
  const std::optional<TimerClock::TimePoint> next = NextTimerDeadline();
  if (!next) {
    next_tick_->stop();
    return;
  }
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock().Now());
  next_tick_->start(static_cast<int>(std::clamp<int64_t>(wait.count(), 0, INT32_MAX)));
}

void QtApplication::ShowException(const std::string& message) {
  QMessageBox::critical(QApplication::activeWindow(), QString::fromStdString(program_),
                        ToQString(message), QMessageBox::Ok);
}

}  // namespace halvern::platform
