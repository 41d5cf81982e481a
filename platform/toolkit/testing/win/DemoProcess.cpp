#include "platform/toolkit/testing/DemoProcess.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "platform/toolkit/testing/win/TestConsole.h"
#include "platform/toolkit/win32/CodePageText.h"
#include "platform/toolkit/win32/WindowsApi.h"

namespace halvern::platform::testing {

namespace {

constexpr auto kLineBound = std::chrono::seconds(30);

// A Linux path (as the build gives it under Wine) is on drive Z:.
std::wstring WindowsPath(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  if (path.starts_with("\\")) path = "Z:" + path;
  return ToWide(path);
}

// One argument as the C runtime splits a command line: quoted, with the
// backslashes before a quote doubled.
std::wstring Quoted(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
    } else {
      if (c == L'"') quoted.append(backslashes + 1, L'\\');
      backslashes = 0;
    }
    quoted += c;
  }
  quoted.append(backslashes, L'\\');
  return quoted + L"\"";
}

// This process's environment with `changes` made, as CreateProcessW takes it.
std::wstring Environment(const std::vector<std::string>& changes) {
  std::map<std::wstring, std::wstring> variables;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
    const std::wstring text(entry);
    const size_t equals = text.find(L'=', 1);  // "=C:=C:\..." names start with "="
    if (equals != std::wstring::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  FreeEnvironmentStringsW(block);
  for (const std::string& change : changes) {
    const size_t equals = change.find('=');
    if (equals == std::string::npos) {
      variables.erase(ToWide(change));
    } else {
      variables[ToWide(change.substr(0, equals))] = ToWide(change.substr(equals + 1));
    }
  }
  std::wstring environment;
  for (const auto& [name, value] : variables) environment += name + L"=" + value + L'\0';
  return environment + L'\0';
}

// Text as a Windows program writes it: "\r\n" ends a line.
void AppendText(std::string& into, const char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != '\r') into += data[i];
  }
}

}  // namespace

// The process, and a reader thread per pipe that appends what comes to the
// texts under `lock` and tells `changed`.
struct DemoProcess::Child {
  PROCESS_INFORMATION process{};
  std::mutex lock;
  std::condition_variable changed;
  bool out_ended = false;  // guarded by lock
  HANDLE in_write = nullptr;  // the child's standard input
  std::thread out_reader;
  std::thread err_reader;

  void Read(HANDLE pipe, std::string& into, bool* ended) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      std::lock_guard guard(lock);
      AppendText(into, buffer, got);
      changed.notify_all();
    }
    CloseHandle(pipe);
    std::lock_guard guard(lock);
    if (ended != nullptr) *ended = true;
    changed.notify_all();
  }
};

DemoProcess::DemoProcess(const std::string& program, std::vector<std::string> arguments,
                         const std::vector<std::string>& environment)
    : child_(std::make_unique<Child>()) {
  UseTestConsole();  // the child shares it, so that console events reach it
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE out_read, out_write, err_read, err_write, in_read;
  if (!CreatePipe(&out_read, &out_write, &inherited, 0) ||
      !CreatePipe(&err_read, &err_write, &inherited, 0) ||
      !CreatePipe(&in_read, &child_->in_write, &inherited, 0)) {
    std::abort();
  }
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(child_->in_write, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  const std::wstring path = WindowsPath(program);
  std::wstring command_line = Quoted(path);
  for (const std::string& argument : arguments) command_line += L" " + Quoted(ToWide(argument));
  std::wstring variables = Environment(environment);
  const bool started =
      CreateProcessW(path.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                     CREATE_UNICODE_ENVIRONMENT, variables.data(), nullptr, &startup,
                     &child_->process) != FALSE;
  CloseHandle(out_write);
  CloseHandle(err_write);
  CloseHandle(in_read);
  if (!started) {
    err_ = "CreateProcess failed with error " + std::to_string(GetLastError());
    CloseHandle(out_read);
    CloseHandle(err_read);
    child_->out_ended = true;
    return;
  }
  child_->out_reader = std::thread([this, out_read] { child_->Read(out_read, out_, &child_->out_ended); });
  child_->err_reader = std::thread([this, err_read] { child_->Read(err_read, err_, nullptr); });
}

DemoProcess::~DemoProcess() {
  if (child_->process.hProcess != nullptr) {
    TerminateProcess(child_->process.hProcess, 1);
    WaitForSingleObject(child_->process.hProcess, INFINITE);
  }
  if (child_->out_reader.joinable()) child_->out_reader.join();
  if (child_->err_reader.joinable()) child_->err_reader.join();
  if (child_->process.hProcess != nullptr) {
    CloseHandle(child_->process.hProcess);
    CloseHandle(child_->process.hThread);
  }
  CloseHandle(child_->in_write);
}

bool DemoProcess::WaitForLine(const std::string& line) {
  std::unique_lock guard(child_->lock);
  return child_->changed.wait_for(guard, kLineBound, [&] {
    return out_.find(line + "\n") != std::string::npos || child_->out_ended;
  }) && out_.find(line + "\n") != std::string::npos;
}

int DemoProcess::Wait() {
  if (child_->process.hProcess == nullptr) return -1;
  WaitForSingleObject(child_->process.hProcess, INFINITE);
  child_->out_reader.join();
  child_->err_reader.join();
  DWORD code = 0;
  GetExitCodeProcess(child_->process.hProcess, &code);
  CloseHandle(child_->process.hProcess);
  CloseHandle(child_->process.hThread);
  child_->process = {};
  return static_cast<int>(code);
}

unsigned long DemoProcess::Id() const {
  return child_->process.dwProcessId;
}

void DemoProcess::RequestEnd(const EndRequest& request) {
  RaiseInThisProcess(request);  // the console's event reaches every process on it
}

void DemoProcess::Release() {
  DWORD written = 0;
  WriteFile(child_->in_write, "\n", 1, &written, nullptr);
}

}  // namespace halvern::platform::testing
