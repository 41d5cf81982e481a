#include "platform/toolkit/qt/QtApplication.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>

#include "platform/thread/MainThread.h"
#include "platform/toolkit/TerminationSignals.h"
#include "platform/toolkit/qt/QtFormWindow.h"

namespace halvern::platform {

QtApplication::QtApplication(const std::string& program)
    : program_(program), qt_(std::make_unique<QApplication>(argc_, argv_)) {
  // Only the main window's closing ends the loop, not a message box's.
  QApplication::setQuitOnLastWindowClosed(false);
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
  qt_.reset();
}

std::unique_ptr<TFormWindow> QtApplication::CreateWindow(TForm& form, const TFormDesign& design) {
  // Closing the main form's window ends the loop.
  return std::make_unique<QtFormWindow>(*this, design, [this, &form] {
    if (&form == MainForm()) Terminate();
  });
}

void QtApplication::Run() {
  if (!MainForm() || Terminated()) return;
  TerminationSignals close_on_signal([this] {
    QMetaObject::invokeMethod(
        qt_.get(),
        [this] {
          if (MainForm()) MainForm()->Close();
        },
        Qt::QueuedConnection);
  });
  MainForm()->Show();
  if (!Terminated()) QApplication::exec();
}

void QtApplication::Terminate() {
  TApplication::Terminate();
  QApplication::exit(0);
}

void QtApplication::ShowException(const std::string& message) {
  QMessageBox::critical(QApplication::activeWindow(), QString::fromStdString(program_),
                        ToQString(message), QMessageBox::Ok);
}

}  // namespace halvern::platform
