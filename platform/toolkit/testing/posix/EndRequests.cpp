#include "platform/toolkit/testing/EndRequests.h"

#include <csignal>

namespace halvern::platform::testing {

const std::vector<EndRequest>& EndRequests() {
  static const std::vector<EndRequest> requests = {
      {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}, {"SIGTERM", SIGTERM}};
  return requests;
}

void RaiseInThisProcess(const EndRequest& request) {
  std::raise(request.code);
}

}  // namespace halvern::platform::testing
