/*
 * Runs the shared application suite on the headless backend, then tests what this backend alone
 * does: the exact lines it writes and the text of its error report. Both fixtures hand the
 * application string streams in place of the standard ones and compare their contents. The forms
 * close themselves from a tick handler, which is what lets Run return.
 */
#include "platform/toolkit/headless/HeadlessApplication.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "platform/toolkit/testing/ApplicationSuite.h"
#include "platform/toolkit/testing/TestForm.h"

namespace halvern::platform {
namespace {

using testing::TestForm;
using Journal = std::vector<std::string>;

// The headless backend under the application suite. Its window writes what it
// shows, a line per change, to a string: the indicator's text is that of the
// last line once the indicator has changed last.
class HeadlessUnderTest : public testing::BackendUnderTest {
 public:
  TApplication& Application() override { return application_; }
  void CloseAsTheUserDoes(TForm& form) override { form.Close(); }
  // No window is ever on screen, so both answers are fixed; the shared case that closes the window
  // expects false from each afterwards.
  bool WindowExists() override { return false; }
  bool WindowVisible() override { return false; }
  std::string IndicatorShown() override {
    std::string shown = out_.str();
    if (!shown.empty()) shown.pop_back();  // the last line end
    // From "Halvern: off\nHalvern: on" this leaves "Halvern: on". With a single line rfind finds
    // nothing and returns npos, and npos + 1 wraps to 0, so nothing is erased.
    shown.erase(0, shown.rfind('\n') + 1);
    return shown.starts_with(kPrefix) ? shown.substr(kPrefix.size()) : shown;
  }

 private:
  static constexpr std::string_view kPrefix = "Halvern: ";  // the form's caption
  std::ostringstream out_;
  std::ostringstream err_;
  // Declared after the streams it refers to, so it is destroyed before them.
  HeadlessApplication application_{out_, err_};
};

const testing::Backend kHeadless{"Headless", [] { return std::make_unique<HeadlessUnderTest>(); }};

HALVERN_INSTANTIATE_APPLICATION_SUITE(Headless, kHeadless);

class HeadlessApplicationTest : public ::testing::Test {
 protected:
  // Creates the main form on `design`; `setup` runs before FormCreate.
  TestForm& Create(const std::function<void(TestForm&)>& setup = {},
                   const FormDesign& design = testing::DemoWindowDesign()) {
    application_.CreateForm([&](TApplication& application) {
      auto form = std::make_unique<TestForm>(application, journal_, design);
      if (setup) setup(*form);
      return form;
    });
    // The cast holds because the factory above makes nothing but a TestForm.
    return static_cast<TestForm&>(*application_.MainForm());
  }

  // Outlive the application, whose destructor runs FormDestroy.
  Journal journal_;
  std::ostringstream out_;
  std::ostringstream err_;
  HeadlessApplication application_{out_, err_};
};

TEST_F(HeadlessApplicationTest, ShowWritesTextsThenIndicatorAndLaterEveryIndicatorChange) {
  TestForm& form = Create([](TestForm& form) {
    // These texts are set before the window is shown, so they appear once, in the listing that
    // Show writes.
    form.on_create = [&form] {
      form.Edit1.SetText("10.0.0.5");
      form.Memo1.SetLines({"cam1=http://10.0.0.7", "lock\xE7=http://10.0.0.8/x"});
    };
    int ticks = 0;
    form.on_tick = [&form, ticks]() mutable {
      if (++ticks == 1) {
        form.Label1.SetCaption("on");
        form.Label1.SetCaption("on");  // no change, no line
        form.Shape1.SetBrushColor(clGreen);
      } else {
        form.Label1.SetCaption("off");
        form.Close();
      }
    };
  });
  application_.Run();
  // The first five lines come from Show: the edit, the memo's caption and two lines, then the free
  // label. The last two are the label's changes; the brush colour adds none. The single byte E7
  // comes out as the UTF-8 pair C3 A7.
  EXPECT_EQ(out_.str(),
            "Halvern: Servidor: 10.0.0.5\n"
            "Halvern: Dispositivos:\n"
            "Halvern:   cam1=http://10.0.0.7\n"
            "Halvern:   lock\xC3\xA7=http://10.0.0.8/x\n"
            "Halvern: off\n"
            "Halvern: on\n"
            "Halvern: off\n");
  EXPECT_EQ(form.Shape1.BrushColor(), clGreen);
  EXPECT_EQ(err_.str(), "");
}

TEST_F(HeadlessApplicationTest, NothingIsShownBeforeTheLoopRuns) {
  Create();
  EXPECT_EQ(out_.str(), "");
}

TEST_F(HeadlessApplicationTest, ExceptionFromAHandlerGoesToTheErrorReportAndTheLoopGoesOn) {
  Create([](TestForm& form) {
    int ticks = 0;
    form.on_tick = [&form, ticks]() mutable {
      // The timer starts its next countdown before calling the handler, so the second tick comes
      // in spite of the throw.
      if (++ticks == 1) throw Exception("Boom \xE7");
      form.Close();
    };
    form.on_click = [] { throw std::runtime_error("Clicked"); };
  });
  // The box is checked in the design, so this is a change and raises a click, before the loop
  // starts; that is why "Clicked" is reported first.
  application_.MainForm()->Find<TCheckBox>("CheckBox1").SetChecked(false);
  application_.Run();
  EXPECT_EQ(err_.str(), "Clicked\nBoom \xC3\xA7\n");
  EXPECT_EQ(journal_, Journal({"create", "click", "tick", "tick"}));
}

TEST_F(HeadlessApplicationTest, ExceptionFromFormCreateIsReportedAndTheFormLives) {
  Create([](TestForm& form) { form.on_create = [] { throw Exception("Create failed"); }; });
  EXPECT_EQ(err_.str(), "Create failed\n");
  // The form is stored before FormCreate is called, so a throw there does not undo its creation.
  EXPECT_NE(application_.MainForm(), nullptr);
}

TEST_F(HeadlessApplicationTest, ExceptionFromFormDestroyIsReportedAndTheFormIsDestroyed) {
  Create([](TestForm& form) { form.on_destroy = [] { throw Exception("Unable to write"); }; });
  application_.DestroyMainForm();
  EXPECT_EQ(err_.str(), "Unable to write\n");
  // The form goes even though FormDestroy threw, so the application's destructor finds none and
  // does not call it a second time.
  EXPECT_EQ(application_.MainForm(), nullptr);
  EXPECT_EQ(journal_, Journal({"create", "destroy"}));
}

}  // namespace
}  // namespace halvern::platform
