#include "platform/toolkit/testing/EndRequests.h"

#include "platform/toolkit/testing/win/TestConsole.h"
#include "platform/toolkit/win32/WindowsApi.h"

namespace halvern::platform::testing {

const std::vector<EndRequest>& EndRequests() {
  static const std::vector<EndRequest> requests = {{"CtrlC", CTRL_C_EVENT}};
  return requests;
}

void RaiseInThisProcess(const EndRequest& request) {
  UseTestConsole();
  GenerateConsoleCtrlEvent(static_cast<DWORD>(request.code), 0);
}

}  // namespace halvern::platform::testing
