#include "platform/toolkit/service/win/ServiceInstall.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "base/Exception.h"
#include "platform/system/win/WideText.h"
#include "platform/toolkit/service/win/ServiceDefinition.h"
#include "platform/toolkit/win32/WindowsApi.h"
// After <windows.h>, which they need.
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

namespace halvern::platform::service {

namespace {

const std::wstring kEventSourceKey =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + std::wstring(kEventSource);
// How often Uninstall asks whether the stopped service has ended.
constexpr std::chrono::milliseconds kStopPoll{200};

struct ServiceHandleCloser {
  void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using ServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceHandleCloser>;

struct LocalMemory {
  void* memory = nullptr;
  ~LocalMemory() { LocalFree(memory); }
};

[[noreturn]] void Fail(const std::string& what, DWORD error) {
  if (error == ERROR_ACCESS_DENIED) {
    throw Exception(what + ": access denied; this needs an administrator: run it from an "
                           "elevated prompt (Run as administrator)");
  }
  throw Exception(what + ": " + win::SystemErrorText(error));
}

ServiceHandle OpenManager(DWORD access, const std::string& what) {
  ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, access));
  if (!manager) Fail(what, GetLastError());
  return manager;
}

// Makes `folder` with the settings folder's rights; false when it exists.
bool MakeSettingsFolder(const std::wstring& folder) {
  LocalMemory descriptor;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          std::wstring(kSettingsFolderSddl).c_str(), SDDL_REVISION_1, &descriptor.memory,
          nullptr)) {
    Fail("the settings folder's rights", GetLastError());
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.memory, FALSE};
  if (CreateDirectoryW(folder.c_str(), &attributes)) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) return false;
  Fail("cannot make the settings folder " + win::WideToUtf8(folder), error);
}

// Sets one of the service's settings. A setting that this system does not
// know (ERROR_INVALID_LEVEL: every Windows since Vista knows them all, Wine
// not all) is left out and named in `missing`; any other failure raises.
void Configure(SC_HANDLE service, DWORD level, void* info, const char* what,
               std::string& missing) {
  if (ChangeServiceConfig2W(service, level, info)) return;
  const DWORD error = GetLastError();
  if (error != ERROR_INVALID_LEVEL) Fail(std::string("cannot set the service's ") + what, error);
  missing += missing.empty() ? what : std::string(", ") + what;
}

// Description, delayed automatic start, restart on failure, time to stop at
// shutdown; returns what this system does not offer of them.
std::string ConfigureService(SC_HANDLE service) {
  std::string missing;
  std::wstring description(kDescription);
  SERVICE_DESCRIPTIONW text{description.data()};
  Configure(service, SERVICE_CONFIG_DESCRIPTION, &text, "description", missing);
  SERVICE_DELAYED_AUTO_START_INFO delayed{TRUE};
  Configure(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed, "delayed start", missing);
  SC_ACTION restart[3];
  for (SC_ACTION& action : restart) action = {SC_ACTION_RESTART, kRestartDelayMs};
  SERVICE_FAILURE_ACTIONSW failure{};
  failure.dwResetPeriod = kFailureResetSeconds;
  failure.cActions = 3;
  failure.lpsaActions = restart;
  Configure(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure, "restart on failure", missing);
  // Also when it stops with an error of its own, not only when it crashes.
  SERVICE_FAILURE_ACTIONS_FLAG on_error{TRUE};
  Configure(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &on_error, "restart on error", missing);
  SERVICE_PRESHUTDOWN_INFO preshutdown{kPreShutdownTimeoutMs};
  Configure(service, SERVICE_CONFIG_PRESHUTDOWN_INFO, &preshutdown, "shutdown time", missing);
  return missing;
}

void SetValue(HKEY key, const wchar_t* name, DWORD type, const void* data, DWORD size) {
  const LSTATUS status = RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
  if (status != ERROR_SUCCESS) Fail("cannot register the event log source", status);
}

// The event source "Halvern", whose message file is the program itself.
void RegisterEventSource(const std::wstring& program) {
  HKEY key = nullptr;
  const LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kEventSourceKey.c_str(), 0, nullptr,
                                         0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) Fail("cannot register the event log source", status);
  const std::unique_ptr<std::remove_pointer_t<HKEY>, decltype(&RegCloseKey)> hold(key, RegCloseKey);
  SetValue(key, L"EventMessageFile", REG_EXPAND_SZ, program.c_str(),
           static_cast<DWORD>((program.size() + 1) * sizeof(wchar_t)));
  const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  SetValue(key, L"TypesSupported", REG_DWORD, &types, sizeof types);
}

std::wstring Name() { return std::wstring(kName); }

DWORD StateOf(SC_HANDLE service) {
  SERVICE_STATUS status{};
  if (!QueryServiceStatus(service, &status)) Fail("cannot query the service", GetLastError());
  return status.dwCurrentState;
}

// Asks the service to stop; false when it cannot take the request now: a
// service still starting accepts no control until it runs (and one already
// stopping none either).
bool AskToStop(SC_HANDLE service) {
  SERVICE_STATUS status{};
  if (ControlService(service, SERVICE_CONTROL_STOP, &status)) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_SERVICE_NOT_ACTIVE) return true;
  if (error == ERROR_SERVICE_CANNOT_ACCEPT_CTRL) return false;
  Fail("cannot stop the service", error);
}

// Asks the service to stop, again at each look while it cannot take the
// request (it was starting), and waits until it has stopped, for as long as
// Windows would wait at shutdown.
void StopAndWait(SC_HANDLE service) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(kPreShutdownTimeoutMs);
  bool asked = false;
  for (;;) {
    if (!asked) asked = AskToStop(service);
    if (StateOf(service) == SERVICE_STOPPED) return;
    if (std::chrono::steady_clock::now() >= deadline) {
      throw Exception("the service Halvern did not stop within " +
                      std::to_string(kPreShutdownTimeoutMs / 1000) + " s; it is still installed");
    }
    std::this_thread::sleep_for(kStopPoll);
  }
}

}  // namespace

std::string DefaultSettingsFile() {
  wchar_t* path = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path);
  const std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> hold(path, CoTaskMemFree);
  if (FAILED(result)) throw Exception("this system has no folder %ProgramData%");
  return win::WideToUtf8(path) + "\\" + std::string(kSettingsFolderName) + "\\" +
         std::string(kSettingsFileName);
}

std::string Install(const std::string& program, const std::string& settings_file) {
  const ServiceHandle manager = OpenManager(SC_MANAGER_CREATE_SERVICE, "cannot install the service");
  const std::wstring wide_program = win::Utf8ToWide(program);
  const std::wstring folder =
      std::filesystem::path(win::Utf8ToWide(settings_file)).parent_path().wstring();
  const std::wstring command = ServiceCommandLine(wide_program, win::Utf8ToWide(settings_file));
  const std::wstring account(kAccount);
  ServiceHandle service(CreateServiceW(
      manager.get(), Name().c_str(), std::wstring(kDisplayName).c_str(), SERVICE_ALL_ACCESS,
      SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(),
      nullptr, nullptr, nullptr, account.c_str(), L""));
  if (!service) {
    const DWORD error = GetLastError();
    if (error == ERROR_SERVICE_EXISTS) {
      throw Exception("the service Halvern is installed already; remove it first with "
                      "--service uninstall");
    }
    Fail("cannot install the service", error);
  }
  bool made_folder = false;
  std::string missing;
  try {
    missing = ConfigureService(service.get());
    RegisterEventSource(wide_program);
    made_folder = MakeSettingsFolder(folder);
  } catch (...) {
    DeleteService(service.get());
    throw;
  }
  std::string said = "installed the service Halvern (\"Halvern bridge\", automatic start), "
                     "settings " + settings_file + "\n";
  if (!missing.empty()) said += "this system does not offer the service's " + missing + "\n";
  if (!made_folder) {
    said += "the folder " + win::WideToUtf8(folder) + " exists and keeps its rights: "
            "LocalService must be able to read and write there\n";
  }
  return said + "start it now with: sc start Halvern\n";
}

std::string Uninstall() {
  const ServiceHandle manager = OpenManager(SC_MANAGER_CONNECT, "cannot remove the service");
  const ServiceHandle service(
      OpenServiceW(manager.get(), Name().c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (!service) {
    const DWORD error = GetLastError();
    if (error == ERROR_SERVICE_DOES_NOT_EXIST) {
      throw Exception("the service Halvern is not installed");
    }
    Fail("cannot remove the service", error);
  }
  StopAndWait(service.get());
  if (!DeleteService(service.get())) Fail("cannot remove the service", GetLastError());
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, kEventSourceKey.c_str());
  return "removed the service Halvern; its settings stay where they were\n";
}

}  // namespace halvern::platform::service
