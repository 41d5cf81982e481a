#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/DeviceExchange.h"
#include "app/DeviceTable.h"
#include "base/Exception.h"

namespace halvern::app {

// The reply when the request's target cannot be built.
inline constexpr std::string_view kInvalidRequestId = "Invalid request id";

// The statuses of the replies that the bridge gives for a device itself: it
// could not be reached or sent too much, it did not answer in time, or too
// many requests wait for it.
inline constexpr int kDeviceFailedStatus = 502;
inline constexpr int kDeviceTimedOutStatus = 504;
inline constexpr int kDeviceBusyStatus = 503;

// A request that may not be relayed: its device has no absolute http:// base
// URL, or the URL built from its target would reach another host.
class ERelayError : public Exception {
 public:
  using Exception::Exception;
};

// The reply frame: the request id (UTF-8) preceded by one blank for each
// character by which it is shorter than 10 (a longer id stands whole), the
// status in at least three digits, then `body` (local code page) converted to
// UTF-8, with no separator. Built in one buffer of the final size.
std::string ReplyFrame(std::string_view request_id, int status, std::string_view body);

// The URL for a request: `base_url`, a "/" unless it ends with one, and the
// target. Nothing is removed, so "/" + "/x" gives two slashes.
std::string JoinDeviceUrl(std::string_view base_url, std::string_view target);

// The target with its dot segments ("." and "..", also percent-encoded, in a
// path split at "/" and "\\") resolved, the query and fragment untouched;
// nothing when a ".." would climb above the target's start, that is above the
// device's base URL. A target without dot segments comes back unchanged.
std::optional<std::string> ResolveDotSegments(std::string_view target);

// Raises ERelayError unless `base_url`, the base URL of `device`, is an
// absolute http:// URL with a host and `url` reaches exactly that host and port.
void RequireDeviceHost(std::string_view device, std::string_view base_url, std::string_view url);

// One request message read and checked, ready for its device.
struct TRelayJob {
  std::string id;      // the request id in UTF-8, as the reply carries it
  std::string device;  // the device's name as the table holds it
  TDeviceRequest request;
};

// What a request message asks for: nothing (an empty or blank message), an
// immediate reply, or an exchange with a device.
struct TRelayMessage {
  std::optional<std::string> reply;
  std::optional<TRelayJob> job;
};

// Reads one request message (UTF-8 JSON with "requestId", "deviceId",
// "targetUrl" and "content"): its members, its device, its URL under the host
// guard, and for a POST the decoded content. Raises for a message that gets no
// reply: malformed JSON, a member of the wrong kind, an unknown device or one
// without an absolute http:// base URL, a target that leaves the device's host
// or that the HTTP client would refuse. `max_body` is the cap on the device's
// answer. Touches no network.
TRelayMessage ReadRelayMessage(std::string_view message, const TDeviceTable& devices,
                               size_t max_body);

// A reply's status and body (local code page), before it becomes a frame.
struct TReplyContent {
  int status = 0;
  std::string body;
};

// The one place that decides what the server is told about an exchange: the
// device's status and body when it answered, 502 when it could not be reached
// or sent a body over the cap, 504 when it ran out of time, each with a
// one-line reason naming the device; nothing for an aborted exchange.
std::optional<TReplyContent> ReplyContentFor(const TRelayJob& job, TDeviceOutcome outcome);
// The same as a reply frame.
std::optional<std::string> ReplyFor(const TRelayJob& job, TDeviceOutcome outcome);

// The 503 reply for a request that finds `waiting` requests waiting already.
TReplyContent BusyReplyContent(const TRelayJob& job, size_t waiting);
std::string BusyReply(const TRelayJob& job, size_t waiting);

using SendReply = std::function<void(const std::string& reply)>;

// Relays one message on the calling thread: ReadRelayMessage, then the
// exchange through a fresh `new_exchange()`, and its reply through `send`.
void RelayRequest(std::string_view message, const TDeviceTable& devices,
                  const DeviceExchangeFactory& new_exchange, const SendReply& send,
                  size_t max_body = platform::HttpClient::kMaxBodySize);

}  // namespace halvern::app
