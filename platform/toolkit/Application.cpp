#include "platform/toolkit/Application.h"

#include <algorithm>
#include <exception>

#include "platform/thread/MainThread.h"
#include "platform/toolkit/StandardError.h"
#include "platform/toolkit/Timer.h"

namespace halvern::platform {

TApplication::TApplication() {
  MainThread::Adopt();
}

TApplication::~TApplication() = default;

void TApplication::CreateForm(const FormFactory& factory) {
  if (main_form_) throw Exception("The application has a main form already");
  main_form_ = factory(*this);
  try {
    main_form_->FormCreate(main_form_.get());
  } catch (...) {
    HandleException();
  }
}

void TApplication::DestroyMainForm() {
  if (!main_form_) return;
  try {
    main_form_->FormDestroy(main_form_.get());
  } catch (...) {
    HandleException();
  }
  main_form_.reset();
}

void TApplication::HandleException() {
  try {
    throw;
  } catch (const std::exception& error) {
    ShowException(MessageOf(error));
  } catch (...) {
    ShowException("Unknown exception");
  }
}

void TApplication::Log(const std::string& line) {
  WriteLineToStandardError(line);
}

void TApplication::Terminate() {
  terminated_ = true;
}

void TApplication::FireDueTimers() {
  // By index: a handler may create or destroy timers.
  for (size_t i = 0; i < timers_.size() && !Terminated(); ++i) {
    timers_[i]->FireIfDue(Clock().Now());
  }
}

std::optional<TTimerClock::TimePoint> TApplication::NextTimerDeadline() const {
  std::optional<TTimerClock::TimePoint> next;
  for (const TTimer* timer : timers_) {
    if (timer->Deadline() && (!next || *timer->Deadline() < *next)) next = timer->Deadline();
  }
  return next;
}

void TApplication::AddTimer(TTimer* timer) {
  timers_.push_back(timer);
  TimersChanged();
}

void TApplication::RemoveTimer(TTimer* timer) {
  std::erase(timers_, timer);
  TimersChanged();
}

}  // namespace halvern::platform
