#pragma once

#include <iostream>
#include <string>
#include <string_view>

#include "platform/toolkit/controls/Edit.h"
#include "platform/toolkit/controls/Label.h"
#include "platform/toolkit/controls/Memo.h"
#include "platform/toolkit/controls/Shape.h"
#include "platform/toolkit/forms/Application.h"
#include "platform/toolkit/forms/Timer.h"
#include "platform/toolkit/testing/DemoDesign.h"

namespace halvern::platform::testing {

// Where the demo program waits for its test (--hold MOMENT): "start" before
// the form is made, "create" in FormCreate, "destroy" in FormDestroy. It
// writes "holding MOMENT" to standard output, then reads a line from
// standard input (the test's release) and goes on.
inline void HoldIfAsked(std::string_view moment, std::string_view asked) {
  if (moment != asked) return;
  std::cout << "holding " << moment << std::endl;
  std::string release;
  std::getline(std::cin, release);
}

// The main window with sample contents: an address and two devices. With
// `go_online`, the first tick of Timer1 turns the indicator "on", stops the
// timer and writes "Timer1Timer" to standard output; FormDestroy writes
// "FormDestroy" there. `hold` names the moment of HoldIfAsked it holds at.
class DemoForm : public TForm {
 public:
  DemoForm(TApplication& application, bool go_online, std::string hold = {})
      : TForm(application, DemoWindowDesign()),
        Memo1(Find<TMemo>("Memo1")),
        Label1(Find<TLabel>("Label1")),
        Shape1(Find<TShape>("Shape1")),
        Timer1(Find<TTimer>("Timer1")),
        Edit1(Find<TEdit>("Edit1")),
        go_online_(go_online),
        hold_(std::move(hold)) {
    Timer1.OnTimer = [this](Object*) { Timer1Timer(); };
  }

  void FormCreate(Object*) override {
    HoldIfAsked("create", hold_);
    Edit1.SetText("10.0.0.5");
    Memo1.SetLines({"cam1=http://10.0.0.7", "lock2=http://10.0.0.8:8080"});
  }

  void FormDestroy(Object*) override {
    HoldIfAsked("destroy", hold_);
    std::cout << "FormDestroy" << std::endl;
  }

  TMemo& Memo1;
  TLabel& Label1;
  TShape& Shape1;
  TTimer& Timer1;
  TEdit& Edit1;

 private:
  void Timer1Timer() {
    Timer1.SetEnabled(false);
    if (!go_online_) return;
    Label1.SetCaption("on");
    Shape1.SetBrushColor(clGreen);
    std::cout << "Timer1Timer" << std::endl;
  }

  bool go_online_;
  std::string hold_;
};

}  // namespace halvern::platform::testing
