// The application's contract (forms/Application.h) as every backend keeps it.
// Each backend's test binary runs these cases on its own backend
// (HALVERN_INSTANTIATE_APPLICATION_SUITE in testing/ApplicationSuite.h); what
// only one backend does is tested beside that backend.

#include "platform/toolkit/forms/Application.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/thread/MainThread.h"
#include "platform/toolkit/controls/Anchors.h"
#include "platform/toolkit/controls/Color.h"
#include "platform/toolkit/testing/ApplicationSuite.h"

namespace halvern::platform::testing {
namespace {

using Journal = std::vector<std::string>;

TEST_P(ApplicationTest, FormIsBuiltWithItsDesignValuesBeforeFormCreate) {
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
    EXPECT_EQ(form.Memo1.BoundsRect(), (Bounds{8, 64, 469, 178}));
    EXPECT_TRUE(form.Memo1.Lines().empty());
    EXPECT_EQ(form.Edit1.Text(), "");
  });
  EXPECT_EQ(journal_, Journal({"create"}));
}

TEST_P(ApplicationTest, FindRejectsAMissingNameOrAnotherKind) {
  TestForm& form = Create();
  EXPECT_THROW(form.Find<TMemo>("Memo2"), Exception);
  EXPECT_THROW(form.Find<TEdit>("Memo1"), Exception);
  EXPECT_EQ(&form.Find<TMemo>("Memo1"), &form.Memo1);
}

// A change made by the program clicks as the user's does; setting the state
// the box has already is no change.
TEST_P(ApplicationTest, CheckBoxClicksOnEveryChangeAndOnlyThen) {
  TestForm& form = Create();
  form.CheckBox1.SetChecked(true);  // checked in the design already
  form.CheckBox1.SetChecked(false);
  form.CheckBox1.SetChecked(false);
  EXPECT_FALSE(form.CheckBox1.Checked());
  form.CheckBox1.SetChecked(true);
  EXPECT_EQ(journal_, Journal({"create", "click", "click"}));
}

// The loop's own timer on the steady clock: three ticks of Timer1, then the
// user closes the window, which ends the loop; the window goes with its form.
TEST_P(ApplicationTest, TimerTicksUntilTheWindowClosesThenFormDestroyRuns) {
  Create([this](TestForm& form) {
    int ticks = 0;
    form.on_tick = [this, &form, ticks]() mutable {
      if (++ticks == 3) backend_->CloseAsTheUserDoes(form);
    };
  });
  Application().Run();
  EXPECT_TRUE(Application().Terminated());
  EXPECT_FALSE(backend_->WindowVisible());
  Application().DestroyMainForm();
  EXPECT_EQ(journal_, Journal({"create", "tick", "tick", "tick", "destroy"}));
  EXPECT_EQ(Application().MainForm(), nullptr);
  EXPECT_FALSE(backend_->WindowExists());
}

TEST_P(ApplicationTest, LoopServesAnotherThreadsCallWhileNoTimerRuns) {
  TestForm& form = Create([](TestForm& form) { form.Timer1.SetEnabled(false); });
  std::thread other([&form] {
    MainThread::Synchronize([&form] {
      EXPECT_TRUE(MainThread::IsCurrent());
      form.Label1.SetCaption("on");
      form.Close();
    });
  });
  Application().Run();
  other.join();
  EXPECT_EQ(form.Label1.Caption(), "on");
  EXPECT_EQ(backend_->IndicatorShown(), "on");
}

TEST_P(ApplicationTimerRestartTest, NewValuesRestartTheCountdownAndEqualValuesDoNot) {
  Application().SetClock(clock_);
  std::vector<int64_t> tick_times_ms;
  Create([&](TestForm& form) { SetUpRestartCase(form, Restart(), journal_, clock_, tick_times_ms); },
         DesignWithTimers(200, 150));
  RunRestartCase(Application(), clock_);
  EXPECT_EQ(journal_, Restart().journal);
  EXPECT_EQ(tick_times_ms, Restart().tick_times_ms);
}

TEST_P(ApplicationEndRequestTest, EndRequestClosesTheWindowLikeItsCloseButton) {
  Create([](TestForm& form) {
    bool raised = false;
    form.on_tick = [raised]() mutable {
      if (!raised) RaiseInThisProcess(Request());
      raised = true;
    };
  });
  Application().Run();
  EXPECT_TRUE(Application().Terminated());
  Application().DestroyMainForm();
  EXPECT_EQ(journal_.back(), "destroy");
}

}  // namespace
}  // namespace halvern::platform::testing
