#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/devices/DeviceTable.h"
#include "app/relay/RelayJob.h"
#include "app/relay/RelayPolicy.h"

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

// Gives the body of a POST (the decoded content), or nothing for a GET; read
// only once every other check has passed. May raise (content that is no
// base64).
using BodyReader = std::function<std::optional<std::string>()>;

// What the bridge does with a request for `device` (as the message names it,
// in the code page) and `target` (UTF-8): the job for its device (the URL
// built under the host guard with the credentials of the base URL, the
// device's trust and connection policy, the body from `body`), or the answer
// it gives at once (404 for a device the table lacks, 502 for one without an
// http:// or https:// base URL or with a faulty section), or the refusal of a
// target that would leave the device. `id` is the request's (UTF-8). The
// one decision of the relay, and of the check, which asks each device what
// the bridge would ask.
RelayDecision DecideRequest(std::string_view id, std::string_view device, std::string_view target,
                            const DeviceTable& devices, size_t max_body,
                            const BodyReader& body = {});

// Reads one request message (UTF-8 JSON with "requestId", "deviceId",
// "targetUrl" and "content"): its members, its device, its URL under the host
// guard (DeviceUrlFor), and for a POST the decoded content. `max_body` is the
// cap on the device's answer. Touches no network, raises nothing, and may be
// called from any thread while nobody changes `devices`.
RelayDecision ReadRelayMessage(std::string_view message, const DeviceTable& devices,
                               size_t max_body);

}  // namespace halvern::app
