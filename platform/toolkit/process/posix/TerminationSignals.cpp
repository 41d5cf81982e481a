#include "platform/toolkit/process/TerminationSignals.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <system_error>

#include "platform/thread/MainThread.h"
#include "platform/toolkit/process/posix/RequestSignals.h"

namespace halvern::platform {

namespace {

// The signals' file of the TerminationSignals that lives, -1 when none does.
std::atomic<int> g_signals{-1};

[[noreturn]] void Fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

// The blocked signals as a file, and an event that stops the watcher.
struct TerminationSignals::Channel {
  int signals = -1;
  int stop = -1;
  std::atomic<bool> watcher_done{false};
  ~Channel() {
    if (signals >= 0) close(signals);
    if (stop >= 0) close(stop);
  }
};

// On Linux every request is a program's (EndEvents.h): the role changes
// nothing here.
TerminationSignals::TerminationSignals(ProcessRole) : channel_(std::make_unique<Channel>()) {
  const sigset_t set = RequestSignals();
  // Before the watcher exists, so that it inherits the mask too.
  if (const int error = pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0) {
    errno = error;
    Fail("pthread_sigmask");
  }
  // Not blocking: the watcher and TakeWaiting both read it.
  channel_->signals = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (channel_->signals < 0) Fail("signalfd");
  channel_->stop = eventfd(0, EFD_CLOEXEC);
  if (channel_->stop < 0) Fail("eventfd");
  g_signals = channel_->signals;
  watcher_ = std::thread([this] { Watch(); });
}

TerminationSignals::~TerminationSignals() {
  g_signals = -1;
  const uint64_t one = 1;
  (void)!write(channel_->stop, &one, sizeof one);
  // The watcher may be waiting for the main thread to serve a listener's call.
  MainThread::ServeUntil([this] { return channel_->watcher_done.load(); });
  watcher_.join();
}

bool TerminationSignals::TakeWaiting() {
  const int signals = g_signals;
  signalfd_siginfo info;
  if (signals < 0 || read(signals, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) {
    return false;
  }
  NoteSignal(static_cast<int>(info.ssi_signo));
  return true;
}

void TerminationSignals::Request() {
  kill(getpid(), SIGTERM);
}

void TerminationSignals::Watch() {
  WatchUntilStopped();
  channel_->watcher_done = true;
  MainThread::Wake();
}

void TerminationSignals::WatchUntilStopped() {
  pollfd sources[] = {{channel_->signals, POLLIN, 0}, {channel_->stop, POLLIN, 0}};
  for (;;) {
    if (poll(sources, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (sources[1].revents != 0) return;
    // Empty when TakeWaiting took what woke the watcher.
    signalfd_siginfo info;
    while (read(channel_->signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      Deliver(static_cast<int>(info.ssi_signo));
    }
  }
}

}  // namespace halvern::platform
