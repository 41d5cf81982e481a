#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace halvern::platform::testing {

// The test device HttpPeer.py, run as a child process for the lifetime of the
// object: started by the constructor, which waits (bounded) for its "PORT n"
// line, and killed and reaped by the destructor.
class HttpPeer {
 public:
  // The credentials that the peer's /basic/ and /digest/ routes ask for.
  static constexpr char kUser[] = "admin";
  static constexpr char kPassword[] = "p@ss:w0rd";

  HttpPeer() {
    const char* root = std::getenv("HALVERN_SOURCE_DIR");
    const std::string script =
        std::string(root != nullptr ? root : ".") + "/platform/http/testing/HttpPeer.py";
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a crashed test
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      ::execl("/usr/bin/python3", "python3", script.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    port_ = ReadPort(out[0]);
    ::close(out[0]);
  }

  ~HttpPeer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  HttpPeer(const HttpPeer&) = delete;
  HttpPeer& operator=(const HttpPeer&) = delete;

  // 0 when the peer did not start.
  int Port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The same with "user_information@" before the host.
  std::string UrlWith(const std::string& user_information, const std::string& path) const {
    return "http://" + user_information + "@127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  static int ReadPort(int fd) {
    std::string line;
    char c;
    pollfd ready{fd, POLLIN, 0};
    while (::poll(&ready, 1, 10000) == 1 && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
    if (!line.starts_with("PORT ")) return 0;
    return std::atoi(line.c_str() + 5);
  }

  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace halvern::platform::testing
