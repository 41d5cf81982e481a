#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/toolkit/testing/EndRequests.h"

namespace halvern::platform::testing {

// A program (in practice the demo program, HALVERN_DEMO_PROGRAM) run as a
// child process with its standard output and error read through pipes, as
// text: on Windows "\r\n" reads as "\n"; its standard input is a pipe the
// test writes to (Release). On Linux it starts with no signal blocked. The destructor kills a child that is
// still running. One test thread uses it.
class DemoProcess {
 public:
  // `environment` changes the child's environment: "NAME=value" sets a
  // variable, "NAME" removes it.
  DemoProcess(const std::string& program, std::vector<std::string> arguments,
              const std::vector<std::string>& environment = {});
  ~DemoProcess();
  DemoProcess(const DemoProcess&) = delete;
  DemoProcess& operator=(const DemoProcess&) = delete;

  // Reads standard output until it holds `line` (a whole line) or 30 s pass
  // (a bound for a broken program, not a measurement).
  bool WaitForLine(const std::string& line);
  // Waits for the child's end, reading all its output; returns its exit code.
  int Wait();
  // Asks the child to end as the system asks a program to.
  void RequestEnd(const EndRequest& request);
  // Writes a line to the child's standard input: releases a demo that holds
  // (--hold).
  void Release();

  // The system's id of the child process.
  unsigned long Id() const;
  const std::string& Out() const { return out_; }
  const std::string& Err() const { return err_; }

 private:
  struct Child;  // the system's process and pipes

  std::unique_ptr<Child> child_;
  std::string out_;
  std::string err_;
};

}  // namespace halvern::platform::testing
