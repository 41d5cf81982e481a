#include "platform/toolkit/testing/DemoProcess.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace halvern::platform::testing {

namespace {

bool ReadSome(int fd, std::string& into) {
  char buffer[4096];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  if (got <= 0) return false;
  into.append(buffer, static_cast<size_t>(got));
  return true;
}

}  // namespace

struct DemoProcess::Child {
  pid_t pid = -1;
  int out_fd = -1;
  int err_fd = -1;
  int in_fd = -1;
};

DemoProcess::DemoProcess(const std::string& program, std::vector<std::string> arguments,
                         const std::vector<std::string>& environment)
    : child_(std::make_unique<Child>()) {
  int out[2], err[2], in[2];
  if (pipe(out) != 0 || pipe(err) != 0 || pipe(in) != 0) std::abort();
  child_->pid = fork();
  if (child_->pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    dup2(in[0], STDIN_FILENO);
    // As the system starts a program: the test program blocks the end
    // requests (EndRequests.h), and a child would inherit that.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const std::string& change : environment) {
      const size_t equals = change.find('=');
      if (equals == std::string::npos) {
        unsetenv(change.c_str());
      } else {
        setenv(change.substr(0, equals).c_str(), change.c_str() + equals + 1, 1);
      }
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  close(in[0]);
  child_->out_fd = out[0];
  child_->err_fd = err[0];
  child_->in_fd = in[1];
}

DemoProcess::~DemoProcess() {
  if (child_->pid > 0) {
    kill(child_->pid, SIGKILL);
    waitpid(child_->pid, nullptr, 0);
  }
  close(child_->out_fd);
  close(child_->err_fd);
  close(child_->in_fd);
}

bool DemoProcess::WaitForLine(const std::string& line) {
  for (int waited = 0; waited < 300; ++waited) {
    if (out_.find(line + "\n") != std::string::npos) return true;
    pollfd ready{child_->out_fd, POLLIN, 0};
    if (poll(&ready, 1, 100) > 0 && !ReadSome(child_->out_fd, out_)) return false;
  }
  return false;
}

int DemoProcess::Wait() {
  while (ReadSome(child_->out_fd, out_)) {
  }
  while (ReadSome(child_->err_fd, err_)) {
  }
  int status = 0;
  waitpid(child_->pid, &status, 0);
  child_->pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

unsigned long DemoProcess::Id() const {
  return static_cast<unsigned long>(child_->pid);
}

void DemoProcess::RequestEnd(const EndRequest& request) {
  kill(child_->pid, request.code);
}

void DemoProcess::Release() {
  (void)!write(child_->in_fd, "\n", 1);
}

}  // namespace halvern::platform::testing
