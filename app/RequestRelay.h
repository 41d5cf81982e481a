#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/DeviceExchange.h"
#include "app/DeviceTable.h"
#include "base/Exception.h"

namespace halvern::app {

// The reply when the request's target cannot be built.
inline constexpr std::string_view kInvalidRequestId = "Invalid request id";

// A request that may not be relayed: its device has no absolute http:// base
// URL, or the URL built from its target would reach another host.
class ERelayError : public Exception {
 public:
  using Exception::Exception;
};

// The reply frame: the request id preceded by one blank for each character
// by which it is shorter than 10 (a longer id stands whole), the status in at
// least three digits, then the body, with no separator.
std::string ReplyFrame(std::string_view request_id, int status, std::string_view body);

// The URL for a request: `base_url`, a "/" unless it ends with one, and the
// target. Nothing is removed, so "/" + "/x" gives two slashes.
std::string JoinDeviceUrl(std::string_view base_url, std::string_view target);

// Raises ERelayError unless `base_url`, the base URL of `device`, is an
// absolute http:// URL with a host and `url` reaches exactly that host and port.
void RequireDeviceHost(std::string_view device, std::string_view base_url, std::string_view url);

using SendReply = std::function<void(const std::string& reply)>;

// Relays one request message (UTF-8 JSON with "requestId", "deviceId",
// "targetUrl" and "content") to its device and sends the reply frame through
// `send`. An empty or blank message is ignored. A message that cannot be
// relayed raises and gets no reply: a malformed message, a member of the
// wrong kind, an unknown device, a device that cannot be reached. Runs on the
// calling thread; `new_exchange` makes one fresh exchange per message.
void RelayRequest(std::string_view message, const TDeviceTable& devices,
                  const DeviceExchangeFactory& new_exchange, const SendReply& send);

}  // namespace halvern::app
