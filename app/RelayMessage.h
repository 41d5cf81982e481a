#pragma once

#include <cstddef>
#include <string_view>
#include <variant>

#include "app/DeviceTable.h"
#include "app/RelayJob.h"
#include "app/RelayPolicy.h"

namespace halvern::app {

// A message that asks for nothing: empty, or blank.
struct Ignore {};

// A request that the bridge answers at once, without asking a device: its
// target cannot be built (500), its device is not in the table (404) or has
// no http:// or https:// base URL or a section that is wrong (502).
struct AnswerAtOnce {
  RelayJob job;  // id, and the device's table name ("" when it has none)
  ReplyContent reply;
};

// What one request message asks of the bridge: nothing, an immediate reply,
// an exchange with a device, or the end of the link (RelayRefusal).
using RelayDecision = std::variant<Ignore, AnswerAtOnce, RelayJob, RelayRefusal>;

// Reads one request message (UTF-8 JSON with "requestId", "deviceId",
// "targetUrl" and "content"): its members, its device, its URL under the host
// guard (DeviceUrlFor), and for a POST the decoded content. `max_body` is the
// cap on the device's answer. Touches no network, raises nothing, and may be
// called from any thread while nobody changes `devices`.
RelayDecision ReadRelayMessage(std::string_view message, const DeviceTable& devices,
                               size_t max_body);

}  // namespace halvern::app
