/*
 * Drives the Qt backend with real widgets, drawn offscreen unless the environment names another Qt
 * platform. The shared application suite runs against it through an adapter, and a fixture adds
 * checks that need Qt itself: geometry, fonts, palettes, pixels and the modal error box. A fixture
 * test first creates its form, then enters the event loop, and its checks run from a timer inside
 * that loop, while the window is shown. Widgets are found by object name under the main form's
 * window, and a journal shared with the form records events, mostly compared after the loop has
 * returned.
 */
#include "platform/toolkit/qt/QtApplication.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>

#include "platform/toolkit/testing/ApplicationSuite.h"
#include "platform/toolkit/testing/TestForm.h"

namespace halvern::platform {
namespace {

using testing::TestForm;
using Journal = std::vector<std::string>;

// No display is needed: Qt draws into memory. Set before any QApplication
// exists; a QT_QPA_PLATFORM given from outside (xcb under Xvfb) wins.
[[maybe_unused]] const bool kOffscreen = setenv("QT_QPA_PLATFORM", "offscreen", 0) == 0;

struct Placement {
  const char* name;
  QRect geometry;
};

// The window's layout, and where a resize by 100 x 50 moves each control.
const Placement kDesigned[] = {
    {"Shape1", {65, 13, 35, 19}},   {"Label1", {66, 15, 30, 13}},   {"Label2", {8, 45, 60, 13}},
    {"Label3", {115, 14, 44, 13}},  {"Memo1", {8, 64, 469, 178}},   {"CheckBox1", {8, 13, 49, 17}},
    {"Button1", {402, 248, 75, 25}}, {"Edit1", {165, 11, 215, 21}},
};
// Only two controls differ from kDesigned: Memo1 grows from 469 x 178 to 569 x 228 with its corner
// fixed, and Button1 keeps its size while moving from (402, 248) to (502, 298).
const Placement kResized[] = {
    {"Shape1", {65, 13, 35, 19}},   {"Label1", {66, 15, 30, 13}},   {"Label2", {8, 45, 60, 13}},
    {"Label3", {115, 14, 44, 13}},  {"Memo1", {8, 64, 569, 228}},   {"CheckBox1", {8, 13, 49, 17}},
    {"Button1", {502, 298, 75, 25}}, {"Edit1", {165, 11, 215, 21}},
};

// The main form's window; null when there is none.
QWidget* FindWindow() {
  // The top-level widgets can include a message box as well, so the form's window is picked by its
  // object name.
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == "Form2") return widget;
  }
  return nullptr;
}

QWidget& Window() {
  QWidget* window = FindWindow();
  if (window == nullptr) throw std::runtime_error("no window");
  return *window;
}

// Searches all descendants of the window by type and name together, so a control of another widget
// class throws just as a missing one does.
template <typename W>
W& Widget(const char* name) {
  W* widget = Window().findChild<W*>(name);
  if (widget == nullptr) throw std::runtime_error(std::string("no widget ") + name);
  return *widget;
}

// The Qt backend under the application suite.
class QtUnderTest : public testing::BackendUnderTest {
 public:
  TApplication& Application() override { return application_; }
  void CloseAsTheUserDoes(TForm&) override { Window().close(); }
  bool WindowExists() override { return FindWindow() != nullptr; }
  // The existence check comes first because Window() throws when there is no window.
  bool WindowVisible() override { return WindowExists() && Window().isVisible(); }
  std::string IndicatorShown() override { return Widget<QLabel>("Label1").text().toStdString(); }

 private:
  QtApplication application_{"platform_toolkit_qt_test"};
};

const testing::Backend kQt{"Qt", [] { return std::make_unique<QtUnderTest>(); }};

HALVERN_INSTANTIATE_APPLICATION_SUITE(Qt, kQt);

class QtApplicationTest : public ::testing::Test {
 protected:
  // `setup` runs on the finished form before the application receives it, so a test can disable
  // the timer or set a handler before the loop starts.
  TestForm& Create(const std::function<void(TestForm&)>& setup = {},
                   const FormDesign& design = testing::DemoWindowDesign()) {
    application_.CreateForm([&](TApplication& application) {
      auto form = std::make_unique<TestForm>(application, journal_, design);
      if (setup) setup(*form);
      return form;
    });
    return Form();
  }

  // The cast is unchecked and the pointer is dereferenced, so call this only after Create, which
  // makes nothing but a TestForm.
  TestForm& Form() { return static_cast<TestForm&>(*application_.MainForm()); }

  // Runs the loop with the window shown; `during` runs inside it, then the
  // window is closed unless `during` closed it.
  void RunWhileShown(const std::function<void()>& during) {
    // The zero timeout is queued now but fires only once the loop runs, after Run has shown the
    // window. Without the closing below, Run would not return.
    QTimer::singleShot(0, [this, during] {
      during();
      if (!application_.Terminated()) Form().Close();
    });
    application_.Run();
  }

  // A left-aligned label may be wider than designed, to fit its text in a
  // font wider than Tahoma; everything else stands exactly where designed.
  static void ExpectPlacements(const Placement (&placements)[8]) {
    for (const Placement& placement : placements) {
      QRect actual = Widget<QWidget>(placement.name).geometry();
      // Null for a control that is not a QLabel, which is then compared exactly, as is the centred
      // Label1.
      if (auto* label = Window().findChild<QLabel*>(placement.name);
          label != nullptr && !(label->alignment() & Qt::AlignHCenter)) {
        EXPECT_GE(actual.width(), placement.geometry.width()) << placement.name;
        EXPECT_GE(actual.width(), label->sizeHint().width()) << placement.name;
        // Resets only the width, so the comparison below still checks left, top and height. If
        // Label2, designed 60 wide, came out 72 wide for a hint of 70, it would pass both checks
        // above and be compared as 60.
        actual.setWidth(placement.geometry.width());
      }
      EXPECT_EQ(actual, placement.geometry) << placement.name;
    }
  }

  // Declared before application_ and so destroyed after it: the form writes here and must not
  // outlive it.
  Journal journal_;
  QtApplication application_{"platform_toolkit_qt_test"};
};

TEST_F(QtApplicationTest, WindowIsLaidOutAsDesigned) {
  Create();
  RunWhileShown([&] {
    QWidget& window = Window();
    EXPECT_EQ(window.windowTitle(), "Halvern");
    EXPECT_EQ(window.size(), QSize(485, 281));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.palette().color(QPalette::Window), window.palette().color(QPalette::Button));
    const QString family = QFontDatabase::hasFamily("Tahoma")
                               ? QString("Tahoma")
                               : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    EXPECT_EQ(window.font().family(), family);
    EXPECT_EQ(window.font().pixelSize(), 11);
    ExpectPlacements(kDesigned);

    EXPECT_EQ(Widget<QLabel>("Label1").text(), "off");
    // The mask drops the vertical alignment bits, which are not under test.
    EXPECT_EQ(Widget<QLabel>("Label1").alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(Widget<QLabel>("Label1").palette().color(QPalette::WindowText), QColor(255, 255, 255));
    // Label1 lies within Shape1's rectangle, so a background of its own would cover the shape's
    // colour.
    EXPECT_FALSE(Widget<QLabel>("Label1").autoFillBackground());
    EXPECT_EQ(Widget<QLabel>("Label2").text(), "Dispositivos:");
    EXPECT_EQ(Widget<QLabel>("Label3").text(), "Servidor:");
    EXPECT_TRUE(Widget<QPlainTextEdit>("Memo1").isReadOnly());
    EXPECT_TRUE(Widget<QLineEdit>("Edit1").isReadOnly());
    EXPECT_EQ(Widget<QCheckBox>("CheckBox1").text(), "Ativo");
    EXPECT_TRUE(Widget<QCheckBox>("CheckBox1").isChecked());
    EXPECT_EQ(Widget<QPushButton>("Button1").text(), "Fechar");
  });
}

// The icon is the program's SVG, drawn by Qt's SVG plugin: transparent in the
// corners cut by the rounded tile, the tile's dark blue at its left edge.
TEST_F(QtApplicationTest, WindowCarriesTheProgramsIcon) {
  Create();
  RunWhileShown([&] {
    const QImage icon = Window().windowIcon().pixmap(64, 64).toImage();
    // A failed ASSERT leaves only this lambda; RunWhileShown still closes the window afterwards.
    ASSERT_FALSE(icon.isNull()) << "no icon (is the Qt SVG plugin, libqt6svg6, installed?)";
    ASSERT_EQ(icon.size(), QSize(64, 64));
    EXPECT_EQ(qAlpha(icon.pixel(1, 1)), 0);
    const QColor tile = icon.pixelColor(6, 32);
    EXPECT_EQ(tile.alpha(), 255);
    EXPECT_GT(tile.blue(), tile.red());
    EXPECT_EQ(QGuiApplication::desktopFileName(), "halvern");
  });
}

TEST_F(QtApplicationTest, TabOrderIsMemoCheckBoxButtonEdit) {
  Create();
  RunWhileShown([&] {
    QStringList order;
    QWidget* widget = &Widget<QPlainTextEdit>("Memo1");
    // The focus chain is a ring that also holds widgets Tab skips, hence the filter on focus
    // policy; the bound of 50 steps ends the walk if fewer than four qualify.
    for (int i = 0; i < 50 && order.size() < 4; ++i, widget = widget->nextInFocusChain()) {
      if (widget->focusPolicy() & Qt::TabFocus) order << widget->objectName();
    }
    EXPECT_EQ(order, QStringList({"Memo1", "CheckBox1", "Button1", "Edit1"}));
  });
}

TEST_F(QtApplicationTest, ResizingGrowsTheMemoAndMovesTheButtonOnly) {
  Create();
  RunWhileShown([&] {
    Window().resize(585, 331);
    ExpectPlacements(kResized);
    Window().resize(485, 281);
    ExpectPlacements(kDesigned);
  });
}

TEST_F(QtApplicationTest, PressingFecharChangesNothing) {
  // With the timer off, no tick can add to the journal compared at the end.
  TestForm& form = Create([](TestForm& form) { form.Timer1.SetEnabled(false); });
  RunWhileShown([&] {
    Widget<QPushButton>("Button1").click();
    EXPECT_TRUE(Window().isVisible());
    EXPECT_FALSE(application_.Terminated());
    EXPECT_TRUE(form.CheckBox1.Checked());
    EXPECT_EQ(form.Label1.Caption(), "off");
  });
  EXPECT_EQ(journal_, Journal({"create"}));
}

TEST_F(QtApplicationTest, IndicatorShowsItsTextAndColour) {
  TestForm& form = Create([](TestForm& form) { form.Timer1.SetEnabled(false); });
  auto fill = [] {
    QWidget& shape = Widget<QWidget>("Shape1");
    // Grabbing the shape alone leaves out its sibling Label1, whose text would otherwise lie over
    // the sampled centre, (17, 9) in a 35 x 19 shape.
    return shape.grab().toImage().pixelColor(shape.width() / 2, shape.height() / 2);
  };
  RunWhileShown([&] {
    EXPECT_EQ(fill(), QColor(128, 0, 0));
    form.Label1.SetCaption("on");
    form.Shape1.SetBrushColor(clGreen);
    EXPECT_EQ(Widget<QLabel>("Label1").text(), "on");
    EXPECT_EQ(fill(), QColor(0, 128, 0));
  });
}

TEST_F(QtApplicationTest, TextsAreShownFromTheSystemCodePage) {
  TestForm& form = Create();
  RunWhileShown([&] {
    // The single byte E7 must appear as U+00E7, written as the two bytes C3 A7 in the UTF-8
    // expectation.
    form.Edit1.SetText("10.0.0.5 \xE7");
    form.Memo1.SetLines({"cam1=http://10.0.0.7", "lock2=http://10.0.0.8"});
    EXPECT_EQ(Widget<QLineEdit>("Edit1").text(), QString::fromUtf8("10.0.0.5 \xC3\xA7"));
    EXPECT_EQ(Widget<QPlainTextEdit>("Memo1").toPlainText(),
              "cam1=http://10.0.0.7\nlock2=http://10.0.0.8");
  });
}

TEST_F(QtApplicationTest, CheckBoxClicksOnUserAndProgramChangesOnly) {
  TestForm& form = Create([](TestForm& form) { form.Timer1.SetEnabled(false); });
  RunWhileShown([&] {
    Widget<QCheckBox>("CheckBox1").click();
    EXPECT_FALSE(form.CheckBox1.Checked());
    // The user's click has already unchecked the box, so this call changes nothing and adds no
    // entry; the next call does change it and gives the second "click".
    form.CheckBox1.SetChecked(false);
    form.CheckBox1.SetChecked(true);
    EXPECT_TRUE(Widget<QCheckBox>("CheckBox1").isChecked());
  });
  EXPECT_EQ(journal_, Journal({"create", "click", "click"}));
}

TEST_F(QtApplicationTest, ExceptionGoesToAModalErrorBoxAndTheLoopGoesOn) {
  Create([](TestForm& form) {
    form.on_tick = [&form] {
      // Stops the timer before throwing, so exactly one tick is journaled and one box appears.
      form.Timer1.SetEnabled(false);
      throw Exception("Boom \xE7");
    };
  });
  // Answers the message box once it is up, then closes the window.
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QTimer answer;
  // Keeps firing during the box's own nested event loop, which is how it can press OK. Before the
  // box appears `text` is empty and nothing happens; once the box is gone, `text` is set and the
  // window is closed.
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      text = box->text();
      icon = box->icon();
      EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
      box->button(QMessageBox::Ok)->click();
    } else if (!text.isEmpty()) {
      answer.stop();
      Form().Close();
    }
  });
  answer.start(10);
  // Called directly, since RunWhileShown would close the window without waiting for the tick.
  application_.Run();
  EXPECT_EQ(text, QString::fromUtf8("Boom \xC3\xA7"));
  EXPECT_EQ(icon, QMessageBox::Critical);
  EXPECT_EQ(journal_, Journal({"create", "tick"}));
}

}  // namespace
}  // namespace halvern::platform
