/*
 * Keeps the main form from creation to destruction and holds the timer list that FireDueTimers
 * walks. FormCreate and FormDestroy run under a catch-all that leads to HandleException, which
 * turns the exception into text for the backend's ShowException. Timers join and leave the list in
 * their own constructor and destructor.
 */
#include "platform/toolkit/forms/Application.h"

#include <algorithm>
#include <exception>

#include "platform/thread/MainThread.h"
#include "platform/toolkit/forms/Timer.h"
#include "platform/toolkit/process/StandardError.h"

namespace halvern::platform {

TApplication::TApplication() {
  MainThread::Adopt();
}

TApplication::~TApplication() = default;

void TApplication::CreateForm(const FormFactory& factory) {
  if (FMainForm) throw Exception("The application has a main form already");
  FMainForm = factory(*this);
  try {
    FMainForm->FormCreate(FMainForm.get());
  } catch (...) {
    HandleException();
  }
}

void TApplication::DestroyMainForm() {
  if (!FMainForm) return;
  try {
    FMainForm->FormDestroy(FMainForm.get());
  } catch (...) {
    HandleException();
  }
  FMainForm.reset();
}

void TApplication::HandleException() {
  try {
    // Rethrows the exception in flight to sort it by type; with none in flight this ends the
    // program through std::terminate.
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
  FTerminated = true;
}

void TApplication::FireDueTimers() {
  // By index: a handler may create or destroy timers.
  for (size_t i = 0; i < FTimers.size() && !Terminated(); ++i) {
    // The clock is read anew for each timer, so a slow handler can make a later timer due in the
    // same pass.
    FTimers[i]->FireIfDue(Clock().Now());
  }
}

std::optional<TimerClock::TimePoint> TApplication::NextTimerDeadline() const {
  std::optional<TimerClock::TimePoint> next;
  for (const TTimer* timer : FTimers) {
    if (timer->Deadline() && (!next || *timer->Deadline() < *next)) next = timer->Deadline();
  }
  return next;
}

void TApplication::AddTimer(TTimer* timer) {
  FTimers.push_back(timer);
  TimersChanged();
}

void TApplication::RemoveTimer(TTimer* timer) {
  std::erase(FTimers, timer);
  TimersChanged();
}

}  // namespace halvern::platform
