#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/toolkit/forms/Application.h"

namespace halvern::platform {

// The program's single-byte text (system code page) for Qt.
QString ToQString(std::string_view text);

// The top-level widget of a form: the client area at the design's size, with
// the controls' places and anchors, the window font and background.
class FormWidget : public QWidget {
 public:
  FormWidget(const FormDesign& design, std::function<void()> on_close);

  // Puts `control` at its design place; it follows its anchors from now on.
  void Place(QWidget* control, const ControlDesign& design);
  // Chains the placed tab stops in their tab order and focuses the first.
  void ApplyTabOrder();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  struct Placed {
    QPointer<QWidget> widget;  // owned by its component, which may go first
    Bounds bounds;
    TAnchors anchors;
    int tab_order;
  };

  Size design_client_;
  std::function<void()> on_close_;
  std::vector<Placed> placed_;
};

// A form's window on Qt.
class QtFormWindow : public FormWindow {
 public:
  // `on_close` runs when the window has been closed.
  QtFormWindow(TApplication& application, const FormDesign& design,
               std::function<void()> on_close);
  ~QtFormWindow() override;

  std::unique_ptr<TComponent> CreateComponent(const ControlDesign& design) override;
  void Show() override;
  void Close() override;

 private:
  TApplication& application_;
  std::unique_ptr<FormWidget> widget_;
  bool shown_before_ = false;
};

}  // namespace halvern::platform
