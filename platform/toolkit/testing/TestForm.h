#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/toolkit/controls/Button.h"
#include "platform/toolkit/controls/CheckBox.h"
#include "platform/toolkit/controls/Edit.h"
#include "platform/toolkit/controls/Label.h"
#include "platform/toolkit/controls/Memo.h"
#include "platform/toolkit/controls/Shape.h"
#include "platform/toolkit/forms/Application.h"
#include "platform/toolkit/forms/Timer.h"
#include "platform/toolkit/testing/DemoDesign.h"
#include "platform/toolkit/testing/ManualClock.h"

// GCC 12 warns about members that designated initializers leave to their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace halvern::platform::testing {

// A form on the main window's design that records its events in a journal
// (which outlives the form) and lets a test plug in what its handlers do.
class TestForm : public TForm {
 public:
  TestForm(TApplication& application, std::vector<std::string>& journal,
           const FormDesign& design = DemoWindowDesign())
      : TForm(application, design),
        Memo1(Find<TMemo>("Memo1")),
        Label1(Find<TLabel>("Label1")),
        Shape1(Find<TShape>("Shape1")),
        Timer1(Find<TTimer>("Timer1")),
        CheckBox1(Find<TCheckBox>("CheckBox1")),
        Label2(Find<TLabel>("Label2")),
        Button1(Find<TButton>("Button1")),
        Label3(Find<TLabel>("Label3")),
        Edit1(Find<TEdit>("Edit1")),
        journal_(journal) {
    CheckBox1.OnClick = [this](Object* Sender) { Record("click", Sender, on_click); };
    Timer1.OnTimer = [this](Object* Sender) { Record("tick", Sender, on_tick); };
  }

  void FormCreate(Object* Sender) override { Record("create", Sender, on_create); }
  void FormDestroy(Object* Sender) override { Record("destroy", Sender, on_destroy); }

  // Binds `timer`'s ticks to the journal as "tick <name>", running `then`.
  void Journal(TTimer& timer, std::function<void()> then = {}) {
    timer.OnTimer = [this, &timer, then](Object* Sender) {
      Record("tick " + timer.Name(), Sender, then);
    };
  }

  TMemo& Memo1;
  TLabel& Label1;
  TShape& Shape1;
  TTimer& Timer1;
  TCheckBox& CheckBox1;
  TLabel& Label2;
  TButton& Button1;
  TLabel& Label3;
  TEdit& Edit1;

  std::function<void()> on_create, on_destroy, on_click, on_tick;

 private:
  void Record(const std::string& event, Object* Sender, const std::function<void()>& then) {
    journal_.push_back(event);
    if (Sender == nullptr) journal_.push_back("no sender");
    if (then) then();
  }

  std::vector<std::string>& journal_;
};

// The main window's design with two more timers, "TimerB" and then "TimerA",
// to watch their countdowns against each other. Timers due at the same time
// tick in creation order.
inline FormDesign DesignWithTimers(uint32_t interval_a, uint32_t interval_b) {
  FormDesign design = DemoWindowDesign();
  design.controls.push_back(
      {.kind = ControlKind::Timer, .name = "TimerB", .interval = interval_b, .enabled = true});
  design.controls.push_back(
      {.kind = ControlKind::Timer, .name = "TimerA", .interval = interval_a, .enabled = true});
  return design;
}

// What a test does to TimerA (200 ms) on the first tick of TimerB (150 ms),
// the journal of the first three ticks that follows, and the clock's time of
// each: a restart puts TimerA's tick one full interval after the change, so
// after TimerB's second one.
struct RestartCase {
  const char* name;
  std::function<void(TTimer&)> change;
  std::vector<std::string> journal;
  std::vector<int64_t> tick_times_ms;
};

inline void PrintTo(const RestartCase& restart, std::ostream* out) {
  *out << restart.name;
}

inline std::vector<RestartCase> RestartCases() {
  const std::vector<std::string> restarted = {"create", "tick TimerB", "tick TimerB",
                                              "tick TimerA"};
  const std::vector<std::string> not_restarted = {"create", "tick TimerB", "tick TimerA",
                                                  "tick TimerB"};
  return {
      {"NewInterval", [](TTimer& a) { a.SetInterval(250); }, restarted, {150, 300, 400}},
      {"DisabledAndEnabled",
       [](TTimer& a) {
         a.SetEnabled(false);
         a.SetEnabled(true);
       },
       restarted,
       {150, 300, 350}},
      {"SameInterval", [](TTimer& a) { a.SetInterval(200); }, not_restarted, {150, 200, 300}},
      {"SameEnabled", [](TTimer& a) { a.SetEnabled(true); }, not_restarted, {150, 200, 300}},
  };
}

// Sets up `form`, whose application runs on `clock`, for a RestartCase:
// Timer1 off, TimerA and TimerB journaled with the clock's time of each tick
// in `tick_times_ms`, the case's change made on TimerB's first tick, the
// window closed once three ticks are in the journal.
inline void SetUpRestartCase(TestForm& form, const RestartCase& restart,
                             const std::vector<std::string>& journal, const ManualClock& clock,
                             std::vector<int64_t>& tick_times_ms) {
  form.Timer1.SetEnabled(false);
  auto& a = form.Find<TTimer>("TimerA");
  auto& b = form.Find<TTimer>("TimerB");
  auto done = [&form, &journal, &clock, &tick_times_ms] {
    tick_times_ms.push_back(clock.ElapsedMs());
    if (journal.size() == 4) form.Close();
  };
  bool first = true;
  form.Journal(b, [&a, first, done, change = restart.change]() mutable {
    if (first) change(a);
    first = false;
    done();
  });
  form.Journal(a, done);
}

// Moves `clock` a millisecond at a time, firing `application`'s due timers
// after each step, until the window is closed or a second has passed.
inline void RunRestartCase(TApplication& application, ManualClock& clock) {
  for (int step = 0; step < 1000 && !application.Terminated(); ++step) {
    clock.Advance(std::chrono::milliseconds(1));
    application.FireDueTimers();
  }
}

}  // namespace halvern::platform::testing
