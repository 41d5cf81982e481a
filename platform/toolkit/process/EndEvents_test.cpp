#include "platform/toolkit/process/EndEvents.h"

#include <gtest/gtest.h>

namespace halvern::platform {
namespace {

struct EndCase {
  EndEvent event;
  const char* name;
  bool ends_a_program;
  bool ends_the_service;
};

// Every event, and whom it ends: a program ends on whatever the system sends
// it; the service on its manager's controls alone, so that a user who logs
// off (or closes a console) does not stop it, and at shutdown it stops when
// its manager says so.
const EndCase kCases[] = {
    {EndEvent::kInterrupt, "interrupt", true, false},
    {EndEvent::kTerminate, "terminate", true, false},
    {EndEvent::kHangUp, "hang-up", true, false},
    {EndEvent::kConsoleClose, "console closed", true, false},
    {EndEvent::kLogOff, "log-off", true, false},
    {EndEvent::kShutdown, "shutdown", true, false},
    {EndEvent::kServiceStop, "service stop", false, true},
};

TEST(EndEventsTest, AProgramEndsOnTheSystemsRequestsTheServiceOnItsManagersOnly) {
  for (const EndCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EndsTheProgram(ProcessRole::kProgram, c.event), c.ends_a_program);
    EXPECT_EQ(EndsTheProgram(ProcessRole::kService, c.event), c.ends_the_service);
  }
}

}  // namespace
}  // namespace halvern::platform
