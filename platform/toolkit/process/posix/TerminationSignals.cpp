#include "platform/toolkit/process/TerminationSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <system_error>

#include "platform/thread/MainThread.h"

namespace halvern::platform {

namespace {

constexpr char kSignalled = 's';
constexpr char kStop = 'q';
// SIGHUP: the terminal closed (or a supervisor asked); ending without saving
// would lose the settings, so it ends the program like the other two.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> g_write_fd{-1};
struct sigaction g_previous[std::size(kSignals)];
std::atomic<bool> g_watcher_done{false};

// Only async-signal-safe calls here.
void OnSignal(int) {
  const int saved_errno = errno;
  const int fd = g_write_fd.load();
  if (fd >= 0) (void)!write(fd, &kSignalled, 1);
  errno = saved_errno;
}

}  // namespace

// A pipe: the signal handler writes a byte, the watcher reads it.
struct TerminationSignals::Channel {
  int read_fd = -1;
  int write_fd = -1;
};

TerminationSignals::TerminationSignals(std::function<void()> on_signal)
    : on_signal_(std::move(on_signal)) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  channel_ = std::make_unique<Channel>(Channel{fds[0], fds[1]});
  g_watcher_done = false;
  watcher_ = std::thread([this] { Watch(); });
  g_write_fd = channel_->write_fd;
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &g_previous[i]);
}

TerminationSignals::~TerminationSignals() {
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
  g_write_fd = -1;
  (void)!write(channel_->write_fd, &kStop, 1);
  // The watcher may be waiting for the main thread to serve its call.
  MainThread::ServeUntil([] { return g_watcher_done.load(); });
  watcher_.join();
  close(channel_->read_fd);
  close(channel_->write_fd);
}

void TerminationSignals::Watch() {
  for (;;) {
    char byte = 0;
    const ssize_t got = read(channel_->read_fd, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got != 1 || byte == kStop) break;
    on_signal_();
  }
  g_watcher_done = true;
  MainThread::Wake();
}

}  // namespace halvern::platform
