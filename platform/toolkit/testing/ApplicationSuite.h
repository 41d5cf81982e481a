#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/toolkit/forms/Application.h"
#include "platform/toolkit/process/TerminationSignals.h"
#include "platform/toolkit/testing/DemoDesign.h"
#include "platform/toolkit/testing/EndRequests.h"
#include "platform/toolkit/testing/ManualClock.h"
#include "platform/toolkit/testing/TestForm.h"

namespace halvern::platform::testing {

// One backend as the application suite (forms/Application_test.cpp) sees it:
// an application of that backend, made for one test, and the few things only
// the backend can tell about its window. Made and destroyed on the test's
// thread, which becomes the main thread.
class BackendUnderTest {
 public:
  virtual ~BackendUnderTest() = default;

  virtual TApplication& Application() = 0;

  // Closes the main form's window the way its user does (the frame's close
  // button); the headless window has no frame, so its form closes it.
  virtual void CloseAsTheUserDoes(TForm& form) = 0;

  // Whether the main form's window exists, and whether it stands on the
  // screen; a headless window never does either.
  virtual bool WindowExists() = 0;
  virtual bool WindowVisible() = 0;

  // What the window shows as the indicator's text (the label "Label1").
  virtual std::string IndicatorShown() = 0;
};

// How a backend's test binary makes its backend for each test of the suite.
struct Backend {
  const char* name;
  std::function<std::unique_ptr<BackendUnderTest>()> make;
};

inline void PrintTo(const Backend& backend, std::ostream* out) {
  *out << backend.name;
}

// What every test of the suite has: the backend's application, a form of the
// demo design on it, the form's journal and the clock its timers may run on.
class ApplicationSuite {
 protected:
  explicit ApplicationSuite(const Backend& backend) : backend_(backend.make()) {}

  TApplication& Application() { return backend_->Application(); }

  // Creates the main form on `design`; `setup` runs before FormCreate.
  TestForm& Create(const std::function<void(TestForm&)>& setup = {},
                   const FormDesign& design = DemoWindowDesign()) {
    Application().CreateForm([&](TApplication& application) {
      auto form = std::make_unique<TestForm>(application, journal_, design);
      if (setup) setup(*form);
      return form;
    });
    return static_cast<TestForm&>(*Application().MainForm());
  }

  // Outlive the application, whose destructor runs FormDestroy and whose
  // timers count down on the clock.
  std::vector<std::string> journal_;
  ManualClock clock_;
  std::unique_ptr<BackendUnderTest> backend_;
};

// The cases every backend passes alike, each run on one backend.
class ApplicationTest : public ::testing::TestWithParam<Backend>, protected ApplicationSuite {
 protected:
  ApplicationTest() : ApplicationSuite(GetParam()) {}
};

// The timers' restarts (RestartCases) on one backend.
class ApplicationTimerRestartTest
    : public ::testing::TestWithParam<std::tuple<Backend, RestartCase>>,
      protected ApplicationSuite {
 protected:
  ApplicationTimerRestartTest() : ApplicationSuite(std::get<0>(GetParam())) {}
  const RestartCase& Restart() const { return std::get<1>(GetParam()); }
};

// The system's requests to end the program (EndRequests) on one backend,
// heard as the program's start hears them (RunApplication.h).
class ApplicationEndRequestTest
    : public ::testing::TestWithParam<std::tuple<Backend, EndRequest>>,
      protected ApplicationSuite {
 protected:
  ApplicationEndRequestTest() : ApplicationSuite(std::get<0>(GetParam())) {}
  static const EndRequest& Request() { return std::get<1>(GetParam()); }

  TerminationSignals end_requests_;
};

}  // namespace halvern::platform::testing

// Runs the application suite on `backend` (a testing::Backend) in this test
// binary, its tests named "<prefix>/ApplicationTest.<case>/<backend>" and,
// for the tables, "/<table row>" at the end.
#define HALVERN_INSTANTIATE_APPLICATION_SUITE(prefix, backend)                                \
  using ::halvern::platform::testing::ApplicationTest;                                        \
  using ::halvern::platform::testing::ApplicationTimerRestartTest;                            \
  using ::halvern::platform::testing::ApplicationEndRequestTest;                              \
  INSTANTIATE_TEST_SUITE_P(                                                                   \
      prefix, ApplicationTest, ::testing::Values(backend),                                    \
      [](const auto& info) { return std::string(info.param.name); });                         \
  INSTANTIATE_TEST_SUITE_P(                                                                   \
      prefix, ApplicationTimerRestartTest,                                                    \
      ::testing::Combine(::testing::Values(backend),                                          \
                         ::testing::ValuesIn(::halvern::platform::testing::RestartCases())),  \
      [](const auto& info) { return std::string(std::get<1>(info.param).name); });            \
  INSTANTIATE_TEST_SUITE_P(                                                                   \
      prefix, ApplicationEndRequestTest,                                                      \
      ::testing::Combine(::testing::Values(backend),                                          \
                         ::testing::ValuesIn(::halvern::platform::testing::EndRequests())),   \
      [](const auto& info) { return std::string(std::get<1>(info.param).name); })
