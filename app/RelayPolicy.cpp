#include "app/RelayPolicy.h"

#include "app/ReplyFrame.h"
#include "base/Format.h"
#include "base/PeerText.h"
#include "platform/http/DeviceCredentials.h"
#include "websocket/detail/Frame.h"

namespace halvern::app {

namespace {

constexpr std::string_view kUnknownDevice = "Unknown device '%s'";
constexpr std::string_view kClimbsAboveBase = "The target for device '%s' climbs above its base URL: '%s'";
constexpr std::string_view kLeavesHost = "The target for device '%s' leaves its host: '%s'";

std::string DeviceSays(const TRelayJob& job, std::string_view what) {
  return "Device " + job.device + " " + std::string(what);
}

}  // namespace

TReplyContent InvalidTargetReply() {
  return {kInvalidTargetStatus, std::string(kInvalidRequestId)};
}

TReplyContent UnknownDeviceReply(std::string_view device) {
  return {kUnknownDeviceStatus, Format(kUnknownDevice, {PeerText(device)})};
}

TReplyContent NoHttpBaseReply(const TRelayJob& job) {
  return {kDeviceFailedStatus, DeviceSays(job, "has no absolute http:// base URL")};
}

TReplyContent BusyReply(const TRelayJob& job, size_t waiting) {
  return {kDeviceBusyStatus,
          DeviceSays(job, "is busy: " + std::to_string(waiting) + " requests are waiting for it")};
}

std::optional<TReplyContent> ReplyContentFor(const TRelayJob& job, TDeviceOutcome outcome) {
  using Kind = TDeviceOutcome::Kind;
  switch (outcome.kind) {
    case Kind::kAnswered:
      return TReplyContent{outcome.status, std::move(outcome.body)};
    case Kind::kUnreachable:
      return TReplyContent{kDeviceFailedStatus,
                           DeviceSays(job, "could not be reached: " + outcome.reason)};
    case Kind::kTooLarge:
      return TReplyContent{kDeviceFailedStatus,
                           DeviceSays(job, "sent a body over the limit of " +
                                               std::to_string(job.request.max_body) + " bytes")};
    case Kind::kTimedOut:
      return TReplyContent{kDeviceTimedOutStatus,
                           DeviceSays(job, "did not answer in time: " + outcome.reason)};
    case Kind::kAborted:
      break;
  }
  return std::nullopt;
}

TDeviceOutcome FailedExchange(const std::exception_ptr& failure) {
  TDeviceOutcome outcome;
  outcome.kind = TDeviceOutcome::Kind::kUnreachable;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    outcome.reason = "the exchange failed: " + MessageOf(error);
  } catch (...) {
    outcome.reason = "the exchange failed";
  }
  return outcome;
}

TRelayRefusal MalformedMessage(std::string_view why) {
  return {websocket::detail::kClosePolicyViolation, std::string(why)};
}

TRelayRefusal RefusedTarget(std::string_view device, std::string_view target,
                            const TDeviceUrl& url) {
  using Fault = TDeviceUrl::Fault;
  std::string reason;
  switch (url.fault) {
    case Fault::kClimbsAboveBase:
      reason = Format(kClimbsAboveBase, {device, PeerText(target)});
      break;
    case Fault::kLeavesHost:
      reason = Format(kLeavesHost, {device, PeerText(platform::MaskPassword(url.url))});
      break;
    case Fault::kRefused:
    case Fault::kNoHttpBase:
    case Fault::kNone:
      reason = url.detail;
      break;
  }
  return {websocket::detail::kClosePolicyViolation, std::move(reason)};
}

std::string ReplyFrameFor(const TRelayJob& job, const TReplyContent& reply) {
  return ReplyFrame(job.id, reply.status, reply.body);
}

}  // namespace halvern::app
