#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/devices/DeviceExchange.h"
#include "app/devices/DeviceUrl.h"
#include "app/relay/RelayJob.h"
#include "app/relay/ReplyFrame.h"

namespace halvern::app {

// What the bridge itself tells the server, in one place: the statuses and
// bodies of the replies it gives on a device's behalf, and which messages it
// refuses by ending the link.

// The statuses of the bridge's own replies: a target that cannot be built
// ("Invalid request id"), a device that is not in the table, a device that
// could not be reached (or has no http:// base URL, or sent too much, or whose
// exchange or reply failed), too many requests waiting for it or for the
// bridge as a whole (or no worker to ask it), no answer in time.
inline constexpr int kInvalidTargetStatus = 500;
inline constexpr int kUnknownDeviceStatus = 404;
inline constexpr int kDeviceFailedStatus = 502;
inline constexpr int kDeviceBusyStatus = 503;
inline constexpr int kDeviceTimedOutStatus = 504;

// The body of the reply to a request whose target cannot be built (its
// "targetUrl" is no text); the text is the one the server has always seen.
inline constexpr std::string_view kUnbuildableTargetReply = "Invalid request id";

// A reply's status and body (local code page), before it becomes a frame.
struct ReplyContent {
  int status = 0;
  std::string body;
};

// A message that may not be relayed: the link ends with `close_status`
// (RFC 6455, section 7.4.1), and `reason` is reported as the link's error.
struct RelayRefusal {
  uint16_t close_status = 0;
  std::string reason;
};

// Replies given at once, without asking a device.
ReplyContent InvalidTargetReply();
ReplyContent UnknownDeviceReply(std::string_view device);
ReplyContent NoHttpBaseReply(const RelayJob& job);
// The 502 reply for a device whose own section is wrong (DeviceSection).
ReplyContent MisconfiguredReply(const RelayJob& job, const std::vector<std::string>& problems);
// The 503 reply for a request that finds `waiting` requests waiting already.
ReplyContent BusyReply(const RelayJob& job, size_t waiting);
// The 503 reply for a request whose bytes would take the requests the bridge
// holds past `limit` bytes ([relay] max_waiting_bytes).
ReplyContent OverMemoryReply(const RelayJob& job, size_t limit);
// The 503 reply for a request that no worker thread could be started for;
// `failure` is what the start raised.
ReplyContent NoWorkerReply(const RelayJob& job, const std::exception_ptr& failure);
// The 502 reply for a request whose turn failed after its exchange (building
// the reply, the outcome hook), with `failure` as the reason.
ReplyContent FailedTurnReply(const RelayJob& job, const std::exception_ptr& failure);

// The reply after an exchange: the device's status and body when it
// answered, 502 when it could not be reached, sent a body over the cap or the
// exchange failed, 504 when it ran out of time, each with a one-line reason
// naming the device; nothing for an aborted exchange.
std::optional<ReplyContent> ReplyContentFor(const RelayJob& job, DeviceOutcome outcome);

// The outcome of an exchange that raised `failure` instead of ending with an
// outcome of its own (out of memory, for one): the device could not be asked.
DeviceOutcome FailedExchange(const std::exception_ptr& failure);

// Messages refused: one that cannot be read as a request (not JSON, a member
// of the wrong kind, content that is not base64), and one whose target would
// climb above its device's base URL or that the HTTP client would not request
// (`url` says which).
RelayRefusal MalformedMessage(std::string_view why);
RelayRefusal RefusedTarget(std::string_view device, std::string_view target, const DeviceUrl& url);

// The reply frame of `reply` for `job`, made as it is sent; it takes the body.
ReplyText ReplyFrameFor(const RelayJob& job, ReplyContent reply);

}  // namespace halvern::app
