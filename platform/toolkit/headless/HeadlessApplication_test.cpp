#include "platform/toolkit/headless/HeadlessApplication.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "platform/thread/MainThread.h"
#include "platform/toolkit/testing/EndRequests.h"
#include "platform/toolkit/testing/TestForm.h"

namespace halvern::platform {
namespace {

using testing::DesignWithTimers;
using testing::EndRequest;
using testing::EndRequests;
using testing::ManualClock;
using testing::RestartCase;
using testing::RestartCases;
using testing::RunRestartCase;
using testing::SetUpRestartCase;
using testing::TestForm;
using Journal = std::vector<std::string>;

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
    return static_cast<TestForm&>(*application_.MainForm());
  }

  // Outlive the application, whose destructor runs FormDestroy.
  Journal journal_;
  ManualClock clock_;  // the timers' clock where a test sets it
  std::ostringstream out_;
  std::ostringstream err_;
  HeadlessApplication application_{out_, err_};
};

TEST_F(HeadlessApplicationTest, ShowWritesTextsThenIndicatorAndLaterEveryIndicatorChange) {
  TestForm& form = Create([](TestForm& form) {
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

TEST_F(HeadlessApplicationTest, FormIsBuiltWithItsDesignValuesBeforeFormCreate) {
  Create([](TestForm& form) {
    EXPECT_TRUE(form.CheckBox1.Checked());
    EXPECT_EQ(form.CheckBox1.Caption(), "Ativo");
    EXPECT_EQ(form.Label1.Caption(), "off");
    EXPECT_EQ(form.Label1.FontColor(), clWhite);
    EXPECT_TRUE(form.Label1.Centered());
    EXPECT_EQ(form.Shape1.BrushColor(), clMaroon);
    EXPECT_EQ(form.Timer1.Interval(), 1u);
    EXPECT_TRUE(form.Timer1.Enabled());
    EXPECT_EQ(form.Button1.Caption(), "Fechar");
    EXPECT_EQ(form.Button1.Anchors(), TAnchors({akRight, akBottom}));
    EXPECT_EQ(form.Memo1.BoundsRect(), (TBounds{8, 64, 469, 178}));
    EXPECT_TRUE(form.Memo1.Lines().empty());
    EXPECT_EQ(form.Edit1.Text(), "");
  });
  EXPECT_EQ(journal_, Journal({"create"}));
  EXPECT_EQ(out_.str(), "") << "nothing is shown before the loop runs";
}

TEST_F(HeadlessApplicationTest, FindRejectsAMissingNameOrAnotherKind) {
  TestForm& form = Create();
  EXPECT_THROW(form.Find<TMemo>("Memo2"), Exception);
  EXPECT_THROW(form.Find<TEdit>("Memo1"), Exception);
  EXPECT_EQ(&form.Find<TMemo>("Memo1"), &form.Memo1);
}

TEST_F(HeadlessApplicationTest, TimerTicksUntilTheWindowClosesThenFormDestroyRuns) {
  Create([](TestForm& form) {
    int ticks = 0;
    form.on_tick = [&form, ticks]() mutable {
      if (++ticks == 3) form.Close();
    };
  });
  application_.Run();
  application_.DestroyMainForm();
  EXPECT_EQ(journal_, Journal({"create", "tick", "tick", "tick", "destroy"}));
  EXPECT_EQ(application_.MainForm(), nullptr);
}

TEST_F(HeadlessApplicationTest, CheckBoxClicksOnEveryChangeAndOnlyThen) {
  TestForm& form = Create();
  form.CheckBox1.SetChecked(true);  // checked in the design already
  form.CheckBox1.SetChecked(false);
  form.CheckBox1.SetChecked(false);
  EXPECT_FALSE(form.CheckBox1.Checked());
  form.CheckBox1.SetChecked(true);
  EXPECT_EQ(journal_, Journal({"create", "click", "click"}));
}

class HeadlessTimerRestartTest : public HeadlessApplicationTest,
                                 public ::testing::WithParamInterface<RestartCase> {};

TEST_P(HeadlessTimerRestartTest, NewValuesRestartTheCountdownAndEqualValuesDoNot) {
  application_.SetClock(clock_);
  std::vector<int64_t> tick_times_ms;
  Create(
      [&](TestForm& form) {
        SetUpRestartCase(form, GetParam(), journal_, clock_, tick_times_ms);
      },
      DesignWithTimers(200, 150));
  RunRestartCase(application_, clock_);
  EXPECT_EQ(journal_, GetParam().journal);
  EXPECT_EQ(tick_times_ms, GetParam().tick_times_ms);
}

INSTANTIATE_TEST_SUITE_P(Changes, HeadlessTimerRestartTest, ::testing::ValuesIn(RestartCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HeadlessApplicationTest, ExceptionFromAHandlerGoesToTheErrorReportAndTheLoopGoesOn) {
  Create([](TestForm& form) {
    int ticks = 0;
    form.on_tick = [&form, ticks]() mutable {
      if (++ticks == 1) throw Exception("Boom \xE7");
      form.Close();
    };
    form.on_click = [] { throw std::runtime_error("Clicked"); };
  });
  application_.MainForm()->Find<TCheckBox>("CheckBox1").SetChecked(false);
  application_.Run();
  EXPECT_EQ(err_.str(), "Clicked\nBoom \xC3\xA7\n");
  EXPECT_EQ(journal_, Journal({"create", "click", "tick", "tick"}));
}

TEST_F(HeadlessApplicationTest, ExceptionFromFormCreateIsReportedAndTheFormLives) {
  Create([](TestForm& form) { form.on_create = [] { throw Exception("Create failed"); }; });
  EXPECT_EQ(err_.str(), "Create failed\n");
  EXPECT_NE(application_.MainForm(), nullptr);
}

TEST_F(HeadlessApplicationTest, ExceptionFromFormDestroyIsReportedAndTheFormIsDestroyed) {
  Create([](TestForm& form) { form.on_destroy = [] { throw Exception("Unable to write"); }; });
  application_.DestroyMainForm();
  EXPECT_EQ(err_.str(), "Unable to write\n");
  EXPECT_EQ(application_.MainForm(), nullptr);
  EXPECT_EQ(journal_, Journal({"create", "destroy"}));
}

class HeadlessSignalTest : public HeadlessApplicationTest,
                           public ::testing::WithParamInterface<EndRequest> {};

TEST_P(HeadlessSignalTest, SignalClosesTheWindowLikeItsCloseButton) {
  Create([](TestForm& form) {
    bool raised = false;
    form.on_tick = [raised]() mutable {
      if (!raised) testing::RaiseInThisProcess(GetParam());
      raised = true;
    };
  });
  application_.Run();
  EXPECT_TRUE(application_.Terminated());
  application_.DestroyMainForm();
  EXPECT_EQ(journal_.back(), "destroy");
}

INSTANTIATE_TEST_SUITE_P(Signals, HeadlessSignalTest, ::testing::ValuesIn(EndRequests()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HeadlessApplicationTest, LoopServesAnotherThreadsCallWhileNoTimerRuns) {
  std::thread other;
  Create([&other](TestForm& form) {
    form.on_create = [&form, &other] {
      form.Timer1.SetEnabled(false);
      other = std::thread([&form] {
        MainThread::Synchronize([&form] {
          EXPECT_TRUE(MainThread::IsCurrent());
          form.Label1.SetCaption("on");
          form.Close();
        });
      });
    };
  });
  application_.Run();
  other.join();
  EXPECT_EQ(out_.str(), "Halvern: Servidor: \nHalvern: Dispositivos:\nHalvern: off\nHalvern: on\n");
}

}  // namespace
}  // namespace halvern::platform
