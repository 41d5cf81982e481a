/*
 * Runs a form without a display by writing its texts as lines through Log. The form's constructor
 * has HeadlessWindow build the components; edits, memos and labels keep a reference to that window
 * and report their changes to it. Nothing is written until Run calls Show, which lists the current
 * texts; after that, a change is written as it happens. Run then alternates between waiting for
 * calls or the next deadline and firing timers, until Terminate sets the flag that both the loop
 * and FireDueTimers check.
 */
#include "platform/toolkit/headless/HeadlessApplication.h"

#include <algorithm>
#include <optional>
#include <tuple>

#include "platform/thread/MainThread.h"
#include "platform/toolkit/controls/Button.h"
#include "platform/toolkit/controls/CheckBox.h"
#include "platform/toolkit/controls/Edit.h"
#include "platform/toolkit/controls/Label.h"
#include "platform/toolkit/controls/Memo.h"
#include "platform/toolkit/controls/Shape.h"
#include "platform/toolkit/forms/Timer.h"
#include "platform/toolkit/process/TerminationSignals.h"
#include "text/UTF8.h"

namespace halvern::platform {

namespace {

// Orders by top edge, then by left: a control at top 8, left 200 comes before one at top 40, left
// 8.
bool ReadsBefore(const TControl* a, const TControl* b) {
  const Bounds& x = a->BoundsRect();
  const Bounds& y = b->BoundsRect();
  return std::tie(x.top, x.left) < std::tie(y.top, y.left);
}

// Writes what the window shows, once it is shown.
class HeadlessWindow : public FormWindow {
 public:
  HeadlessWindow(HeadlessApplication& application, TForm& form)
      : application_(application), form_(form) {}

  std::unique_ptr<TComponent> CreateComponent(const ControlDesign& design) override;

  void Show() override;
  void Close() override {
    // Closing any other form's window leaves the loop running. Terminate just sets a flag, so the
    // handler that called Close still runs to its end.
    if (&form_ == application_.MainForm()) application_.Terminate();
  }

  // A component's shown contents changed.
  void Changed(const TComponent& component) {
    // Changes made earlier, for example in FormCreate, write nothing themselves; Show later writes
    // the state they led to.
    if (shown_) Write(component);
  }

 private:
  void Write(const TComponent& component);
  std::string CaptionFor(const TControl& control) const;
  void WriteLine(std::string_view text) {
    application_.Log(form_.Caption() + ": " + CodePageToUtf8(text));
  }

  HeadlessApplication& application_;
  TForm& form_;
  bool shown_ = false;
};

class HeadlessCheckBox : public TCheckBox {
 public:
  using TCheckBox::TCheckBox;

 protected:
  // Check boxes have no line in the output, so a change of state leaves nothing to write.
  void CheckedChanged() override {}
};

class HeadlessEdit : public TEdit {
 public:
  HeadlessEdit(TApplication& application, const ControlDesign& design, HeadlessWindow& window)
      : TEdit(application, design), window_(window) {}

 protected:
  void TextChanged() override { window_.Changed(*this); }

 private:
  HeadlessWindow& window_;
};

class HeadlessMemo : public TMemo {
 public:
  HeadlessMemo(TApplication& application, const ControlDesign& design, HeadlessWindow& window)
      : TMemo(application, design), window_(window) {}

 protected:
  void LinesChanged() override { window_.Changed(*this); }

 private:
  HeadlessWindow& window_;
};

class HeadlessLabel : public TLabel {
 public:
  HeadlessLabel(TApplication& application, const ControlDesign& design, HeadlessWindow& window)
      : TLabel(application, design), window_(window) {}

 protected:
  void CaptionChanged() override { window_.Changed(*this); }
  void FontColorChanged() override {}

 private:
  HeadlessWindow& window_;
};

class HeadlessShape : public TShape {
 public:
  using TShape::TShape;

 protected:
  void BrushColorChanged() override {}
};

}  // namespace

// The edit, memo and label receive this window because their changes are written. They keep it by
// reference, so the window must outlive them; TForm's destructor sees to that.
std::unique_ptr<TComponent> HeadlessWindow::CreateComponent(const ControlDesign& design) {
  switch (design.kind) {
    case ControlKind::Shape:
      return std::make_unique<HeadlessShape>(application_, design);
    case ControlKind::Label:
      return std::make_unique<HeadlessLabel>(application_, design, *this);
    case ControlKind::Edit:
      return std::make_unique<HeadlessEdit>(application_, design, *this);
    case ControlKind::Memo:
      return std::make_unique<HeadlessMemo>(application_, design, *this);
    case ControlKind::CheckBox:
      return std::make_unique<HeadlessCheckBox>(application_, design);
    case ControlKind::Button:
      return std::make_unique<TButton>(application_, design);
    case ControlKind::Timer:
      return std::make_unique<TTimer>(application_, design);
  }
  // Reached only when the kind holds a value outside the enumeration, as each case above returns.
  throw Exception("Unknown control kind of " + design.name);
}

// The text controls first, in reading order, then the free labels (such as an
// indicator), so that the last line shows the current state.
void HeadlessWindow::Show() {
  std::vector<const TControl*> texts;
  std::vector<const TControl*> labels;
  for (const auto& component : form_.Components()) {
    if (auto* label = dynamic_cast<const TLabel*>(component.get())) {
      // A label with a focus control is left out here, because its caption already starts the line
      // of the control it names.
      if (label->FocusControl().empty()) labels.push_back(label);
    } else if (dynamic_cast<const TEdit*>(component.get()) ||
               dynamic_cast<const TMemo*>(component.get())) {
      texts.push_back(static_cast<const TControl*>(component.get()));
    }
  }
  // Stable, so controls with the same top and left keep their creation order.
  std::stable_sort(texts.begin(), texts.end(), ReadsBefore);
  std::stable_sort(labels.begin(), labels.end(), ReadsBefore);
  shown_ = true;
  for (const TControl* control : texts) Write(*control);
  for (const TControl* control : labels) Write(*control);
}

void HeadlessWindow::Write(const TComponent& component) {
  if (auto* edit = dynamic_cast<const TEdit*>(&component)) {
    WriteLine(CaptionFor(*edit) + " " + edit->Text());
  } else if (auto* memo = dynamic_cast<const TMemo*>(&component)) {
    WriteLine(CaptionFor(*memo));
    // A memo is written whole again after a change, not just the line that differs. Each line
    // takes the lock by itself, so another thread's log line can fall between two of them.
    for (const std::string& line : memo->Lines()) WriteLine("  " + line);
  } else if (auto* label = dynamic_cast<const TLabel*>(&component)) {
    if (label->FocusControl().empty()) WriteLine(label->Caption());
  }
}

// The caption of the label that names `control`, or the control's name.
std::string HeadlessWindow::CaptionFor(const TControl& control) const {
  // When several labels name the same control, the first one created gives the caption.
  for (const auto& component : form_.Components()) {
    auto* label = dynamic_cast<const TLabel*>(component.get());
    if (label && label->FocusControl() == control.Name()) return label->Caption();
  }
  return control.Name() + ":";
}

HeadlessApplication::HeadlessApplication(std::ostream& out, std::ostream& err)
    : out_(out), err_(err) {}

HeadlessApplication::~HeadlessApplication() {
  // Must happen here: FormDestroy and the form's components may still call ShowException or Log,
  // and those overrides are gone once the base destructor runs.
  DestroyMainForm();
}

std::unique_ptr<FormWindow> HeadlessApplication::CreateWindow(TForm& form, const FormDesign&) {
  return std::make_unique<HeadlessWindow>(*this, form);
}

void HeadlessApplication::ShowException(const std::string& message) {
  err_ << CodePageToUtf8(message) << std::endl;
}

void HeadlessApplication::Log(const std::string& line) {
  std::lock_guard lock(out_lock_);
  out_ << line << std::endl;
}

void HeadlessApplication::Run() {
  if (!MainForm() || Terminated()) return;
  MainForm()->Show();
  // A request to end closes the window on the main thread; the queued call
  // also wakes the loop, whenever it arrives. One that came before closes it now.
  TerminationSignals::Listener close_on_request([this] {
    MainThread::Synchronize([this] {
      // Looked up when the call is served, since the form may be gone by then.
      if (MainForm()) MainForm()->Close();
    });
  });
  while (!Terminated()) {
    // The wait is worked out anew on each pass, so a timer changed by a handler counts in the next
    // one. If a served call closes the window, FireDueTimers sees the flag and fires nothing.
    MainThread::WaitAndServe(TimeToNextTick());
    FireDueTimers();
  }
}

// Until the earliest deadline, rounded up so that the loop does not wake just
// before it; an hour (any long wait does) when no timer runs.
std::chrono::milliseconds HeadlessApplication::TimeToNextTick() const {
  const std::optional<TimerClock::TimePoint> next = NextTimerDeadline();
  if (!next) return std::chrono::hours(1);
  // With 0.3 ms left this waits 1 ms; a deadline 5 ms past would give -5, which is raised to 0 so
  // that the timer fires without delay.
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::ceil<std::chrono::milliseconds>(*next - Clock().Now()));
}

}  // namespace halvern::platform
