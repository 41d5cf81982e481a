#include "platform/toolkit/testing/qt/WindowPicture.h"

#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

namespace halvern::platform::testing {

bool SaveWindowPicture(const std::string& window_name, const std::string& file) {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->objectName() != QString::fromStdString(window_name)) continue;
    const QRect frame = window->frameGeometry();
    const QPixmap picture =
        window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    return picture.save(QString::fromStdString(file));
  }
  return false;
}

}  // namespace halvern::platform::testing
