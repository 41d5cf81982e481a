/*
 * Shows a form and its controls as Qt widgets. QtFormWindow owns the form's widget and makes, for
 * a design's kind, a component that derives from the toolkit control and, except for the timer,
 * owns a child widget. State flows from the control to its widget through the overridden change
 * methods; only the check box also sends a user's change back. The form's widget remembers the
 * design bounds of what it placed and derives the geometry from them at each resize. Components
 * have to be created before the first Show, which sets the tab order once, and destroyed before
 * the window.
 */
#include "platform/toolkit/qt/QtFormWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <algorithm>

#include "platform/toolkit/controls/Button.h"
#include "platform/toolkit/controls/CheckBox.h"
#include "platform/toolkit/controls/Edit.h"
#include "platform/toolkit/controls/Label.h"
#include "platform/toolkit/controls/Memo.h"
#include "platform/toolkit/controls/Shape.h"
#include "platform/toolkit/forms/Timer.h"
#include "text/SystemCodePage.h"

namespace halvern::platform {

// Goes through UTF-16, because the program's bytes are in the system code page, which Qt's own
// conversions from narrow strings do not assume.
QString ToQString(std::string_view text) {
  return QString::fromStdU16String(AnsiToUnicode(text));
}

namespace {

QColor ToQColor(TColor color) {
  return QColor(color.red, color.green, color.blue);
}

// "Tahoma" 11 pixels high where it is installed, the system's sans-serif
// otherwise.
QFont WindowFont() {
  QFont font = QFontDatabase::hasFamily("Tahoma") ? QFont("Tahoma")
                                                  : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  // A size in pixels, not points, keeps the text in proportion to the design's pixel bounds
  // whatever the screen's DPI.
  font.setPixelSize(11);
  font.setWeight(QFont::Normal);
  return font;
}

// A component shown by a widget of type W, a child of the form's widget. The
// component owns its widget, so it goes before the form's widget does.
template <typename W>
std::unique_ptr<W> MakeWidget(FormWidget& form, const ControlDesign& design) {
  // The form is the Qt parent too and would delete the child itself. Deleting the child first
  // takes it off the parent's list, so it is freed once.
  auto widget = std::make_unique<W>(&form);
  form.Place(widget.get(), design);
  return widget;
}

// Keeps the control and the box in step both ways: a click reaches SetChecked, and a change made
// by the program reaches the box through CheckedChanged.
class QtCheckBox : public TCheckBox {
 public:
  QtCheckBox(TApplication& application, const ControlDesign& design, FormWidget& form)
      : TCheckBox(application, design), box_(MakeWidget<QCheckBox>(form, design)) {
    box_->setText(ToQString(Caption()));
    box_->setChecked(Checked());
    // Connected after the initial setChecked, so that the design's state does not come back as a
    // user's change. The lambda's `this` stays valid because the box, and the connection with it,
    // dies with this object.
    QObject::connect(box_.get(), &QCheckBox::toggled, [this](bool checked) { SetChecked(checked); });
  }

 protected:
  void CheckedChanged() override {
    // Without the blocker setChecked would emit toggled and call SetChecked again from inside its
    // own notification.
    QSignalBlocker quiet(box_.get());
    box_->setChecked(Checked());
  }

 private:
  std::unique_ptr<QCheckBox> box_;
};

class QtEdit : public TEdit {
 public:
  QtEdit(TApplication& application, const ControlDesign& design, FormWidget& form)
      : TEdit(application, design), edit_(MakeWidget<QLineEdit>(form, design)) {
    edit_->setReadOnly(true);
    // The base constructor cannot reach this override, so the initial text is shown from here.
    TextChanged();
  }

 protected:
  void TextChanged() override { edit_->setText(ToQString(Text())); }

 private:
  std::unique_ptr<QLineEdit> edit_;
};

class QtMemo : public TMemo {
 public:
  QtMemo(TApplication& application, const ControlDesign& design, FormWidget& form)
      : TMemo(application, design), memo_(MakeWidget<QPlainTextEdit>(form, design)) {
    memo_->setReadOnly(true);
  }

 protected:
  // Replaces the whole text at each change. The separator stands only between lines: "a" and "b"
  // become "a\nb", and an empty list clears the box.
  void LinesChanged() override {
    QStringList lines;
    for (const std::string& line : Lines()) lines.append(ToQString(line));
    memo_->setPlainText(lines.join('\n'));
  }

 private:
  std::unique_ptr<QPlainTextEdit> memo_;
};

// Labels draw no background, so what lies under them shows around the text.
// A left-aligned label grows to fit its text, so that a font wider than the
// design's never cuts it; a centred one keeps its size.
class QtLabel : public TLabel {
 public:
  QtLabel(TApplication& application, const ControlDesign& design, FormWidget& form)
      : TLabel(application, design), label_(MakeWidget<QLabel>(form, design)) {
    label_->setTextFormat(Qt::PlainText);
    label_->setAutoFillBackground(false);
    label_->setAlignment(Centered() ? Qt::AlignHCenter | Qt::AlignTop : Qt::AlignLeft | Qt::AlignTop);
    CaptionChanged();
    if (FontColor()) FontColorChanged();
  }

 protected:
  void CaptionChanged() override {
    label_->setText(ToQString(Caption()));
    // A minimum width rather than a resize, because Qt also applies it to the narrower bounds that
    // a later resize of the form may set.
    if (!Centered()) label_->setMinimumWidth(label_->sizeHint().width());
  }
  void FontColorChanged() override {
    QPalette palette = label_->palette();
    // Dereferences the colour, so one must be set by the time this runs; the constructor checks
    // that before its call.
    palette.setColor(QPalette::WindowText, ToQColor(*FontColor()));
    label_->setPalette(palette);
  }

 private:
  std::unique_ptr<QLabel> label_;
};

// A filled rounded rectangle without outline.
class ShapeWidget : public QWidget {
 public:
  using QWidget::QWidget;

  void SetBrush(QColor color) {
    brush_ = color;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(brush_);
    // A quarter of the shorter side, divided as floating point: 40 by 10 pixels gives a radius of
    // 2.5.
    const qreal radius = std::min(width(), height()) / 4.0;
    painter.drawRoundedRect(rect(), radius, radius);
  }

 private:
  QColor brush_;
};

class QtShape : public TShape {
 public:
  QtShape(TApplication& application, const ControlDesign& design, FormWidget& form)
      : TShape(application, design), shape_(MakeWidget<ShapeWidget>(form, design)) {
    BrushColorChanged();
  }

 protected:
  void BrushColorChanged() override { shape_->SetBrush(ToQColor(BrushColor())); }

 private:
  std::unique_ptr<ShapeWidget> shape_;
};

// Nothing is connected to the button's clicks.
class QtButton : public TButton {
 public:
  QtButton(TApplication& application, const ControlDesign& design, FormWidget& form)
      : TButton(application, design), button_(MakeWidget<QPushButton>(form, design)) {
    button_->setText(ToQString(Caption()));
  }

 private:
  std::unique_ptr<QPushButton> button_;
};

}  // namespace

FormWidget::FormWidget(const FormDesign& design, std::function<void()> on_close)
    : design_client_(design.client), on_close_(std::move(on_close)) {
  setObjectName(QString::fromStdString(design.name));
  setWindowTitle(ToQString(design.caption));
  setFont(WindowFont());
  QPalette background = palette();
  // The form takes the palette's button colour as its background, so buttons and form share one
  // face colour.
  background.setColor(QPalette::Window, background.color(QPalette::Button));
  setPalette(background);
  setAutoFillBackground(true);
  resize(design.client.width, design.client.height);
}

void FormWidget::Place(QWidget* control, const ControlDesign& design) {
  control->setObjectName(QString::fromStdString(design.name));
  control->setGeometry(design.bounds.left, design.bounds.top, design.bounds.width,
                       design.bounds.height);
  // A negative tab order takes the control out of focus altogether, by mouse as well as by
  // keyboard.
  if (design.tab_order < 0) control->setFocusPolicy(Qt::NoFocus);
  // The design bounds are kept, not the current ones, so that repeated resizes do not add up
  // rounding errors.
  placed_.push_back({control, design.bounds, design.anchors, design.tab_order});
}

void FormWidget::ApplyTabOrder() {
  std::vector<QWidget*> stops;
  std::vector<const Placed*> ordered;
  for (const Placed& placed : placed_) {
    // The pointer is null once a component has deleted its widget; such entries stay in the list
    // and are passed over.
    if (placed.widget && placed.tab_order >= 0) ordered.push_back(&placed);
  }
  // Stable, so controls with equal tab orders keep the order in which they were placed. Orders 2,
  // 0, 1 are sorted to 0, 1, 2 and then chained as the pairs 0-1 and 1-2.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Placed* a, const Placed* b) { return a->tab_order < b->tab_order; });
  for (size_t i = 1; i < ordered.size(); ++i) {
    setTabOrder(ordered[i - 1]->widget, ordered[i]->widget);
  }
  if (!ordered.empty()) ordered.front()->widget->setFocus();
}

void FormWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const Size client{width(), height()};
  for (const Placed& placed : placed_) {
    if (!placed.widget) continue;
    const Bounds bounds = AnchoredBounds(placed.bounds, placed.anchors, design_client_, client);
    placed.widget->setGeometry(bounds.left, bounds.top, bounds.width, bounds.height);
  }
}

void FormWidget::closeEvent(QCloseEvent* event) {
  event->accept();
  // Runs inside Qt's close handling, whether the user or Close() started it. The function must not
  // be empty, or the call throws.
  on_close_();
}

QtFormWindow::QtFormWindow(TApplication& application, const FormDesign& design,
                           std::function<void()> on_close)
    : application_(application),
      widget_(std::make_unique<FormWidget>(design, std::move(on_close))) {}

QtFormWindow::~QtFormWindow() = default;

std::unique_ptr<TComponent> QtFormWindow::CreateComponent(const ControlDesign& design) {
  switch (design.kind) {
    case ControlKind::Shape:
      return std::make_unique<QtShape>(application_, design, *widget_);
    case ControlKind::Label:
      return std::make_unique<QtLabel>(application_, design, *widget_);
    case ControlKind::Edit:
      return std::make_unique<QtEdit>(application_, design, *widget_);
    case ControlKind::Memo:
      return std::make_unique<QtMemo>(application_, design, *widget_);
    case ControlKind::CheckBox:
      return std::make_unique<QtCheckBox>(application_, design, *widget_);
    case ControlKind::Button:
      return std::make_unique<QtButton>(application_, design, *widget_);
    case ControlKind::Timer:
      // A timer has nothing to show, so it gets no widget and no place on the form.
      return std::make_unique<TTimer>(application_, design);
  }
  throw Exception("Unknown control kind of " + design.name);
}

// Centred on the screen when first shown.
void QtFormWindow::Show() {
  // Only the first call positions the window and sets the focus; showing it again keeps where the
  // user moved it.
  if (!shown_before_) {
    shown_before_ = true;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      // Half the size back from the centre: a 300 by 200 window around (960, 540) starts at (810,
      // 440). Without a primary screen the place is left to Qt.
      widget_->move(area.center() - QPoint(widget_->width() / 2, widget_->height() / 2));
    }
    widget_->ApplyTabOrder();
  }
  widget_->show();
}

void QtFormWindow::Close() {
  widget_->close();
}

}  // namespace halvern::platform
