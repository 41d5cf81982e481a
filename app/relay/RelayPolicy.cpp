/*
 * Turns what became of a relay job into what the server is told: a reply with a status and text,
 * or a refusal with a close status. An answered exchange passes on the device's own status and
 * body, while the other replies are worded here, mostly as one sentence that begins with the job's
 * device. Exceptions become text in one helper, shared by the replies for a failed worker start, a
 * failed turn and a failed exchange. A failed exchange first becomes an unreachable outcome, so it
 * takes the same path to a reply as a device that could not be reached.
 */
#include "app/relay/RelayPolicy.h"

#include "app/relay/ReplyFrame.h"
#include "base/Format.h"
#include "base/PeerText.h"
#include "websocket/detail/Frame.h"

namespace halvern::app {

namespace {

constexpr std::string_view kUnknownDevice = "Unknown device '%s'";
constexpr std::string_view kClimbsAboveBase =
    "The target for device '%s' climbs above its base URL: '%s'";

// Puts `what` behind the device's name: for the device "lamp", BusyReply with 3 waiting reads
// "Device lamp is busy: 3 requests are waiting for it".
std::string DeviceSays(const RelayJob& job, std::string_view what) {
  return "Device " + job.device + " " + std::string(what);
}

// What `failure` says, in one line: its message, or "unknown failure".
std::string WhatFailed(const std::exception_ptr& failure) {
  try {
    // An exception_ptr can be examined only by throwing it again. `failure` must not be null:
    // rethrowing a null pointer is undefined.
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return PeerText(MessageOf(error));
  } catch (...) {
    // Something thrown that is no std::exception has no message to read; it is caught here so that
    // building a reply does not raise it anew.
    return "unknown failure";
  }
}

}  // namespace

ReplyContent InvalidTargetReply() {
  return {kInvalidTargetStatus, std::string(kUnbuildableTargetReply)};
}

ReplyContent UnknownDeviceReply(std::string_view device) {
  return {kUnknownDeviceStatus, Format(kUnknownDevice, {PeerText(device)})};
}

ReplyContent NoHttpBaseReply(const RelayJob& job) {
  return {kDeviceFailedStatus, DeviceSays(job, "has no absolute http:// or https:// base URL")};
}

ReplyContent MisconfiguredReply(const RelayJob& job, const std::vector<std::string>& problems) {
  std::string why;
  // The separator goes before each problem but the first: "a" and "b" give "a; b".
  for (const std::string& problem : problems) why += (why.empty() ? "" : "; ") + problem;
  return {kDeviceFailedStatus, DeviceSays(job, "cannot be asked: " + why)};
}

ReplyContent BusyReply(const RelayJob& job, size_t waiting) {
  return {kDeviceBusyStatus,
          DeviceSays(job, "is busy: " + std::to_string(waiting) + " requests are waiting for it")};
}

ReplyContent OverMemoryReply(const RelayJob& job, size_t limit) {
  return {kDeviceBusyStatus,
          DeviceSays(job, "is not asked: the bridge holds its limit of " + std::to_string(limit) +
                              " bytes of waiting requests")};
}

ReplyContent NoWorkerReply(const RelayJob& job, const std::exception_ptr& failure) {
  return {kDeviceBusyStatus,
          DeviceSays(job, "is not asked: no worker could be started: " + WhatFailed(failure))};
}

ReplyContent FailedTurnReply(const RelayJob& job, const std::exception_ptr& failure) {
  return {kDeviceFailedStatus,
          DeviceSays(job, "could not be answered: the bridge failed: " + WhatFailed(failure))};
}

std::optional<ReplyContent> ReplyContentFor(const RelayJob& job, DeviceOutcome outcome) {
  using Kind = DeviceOutcome::Kind;
  switch (outcome.kind) {
    case Kind::kAnswered:
      // `outcome` is this function's own, so the body is moved out of it and not copied, which
      // matters for bodies of many MiB.
      return ReplyContent{outcome.status, std::move(outcome.body)};
    case Kind::kUnreachable:
      return ReplyContent{kDeviceFailedStatus,
                          DeviceSays(job, "could not be reached: " + outcome.reason)};
    case Kind::kTooLarge:
      // The limit named is the one this request carried.
      return ReplyContent{kDeviceFailedStatus,
                          DeviceSays(job, "sent a body over the limit of " +
                                              std::to_string(job.request.max_body) + " bytes")};
    case Kind::kTlsFailed:
      return ReplyContent{kDeviceFailedStatus,
                          DeviceSays(job, "failed the HTTPS check: " + outcome.reason)};
    case Kind::kTimedOut:
      return ReplyContent{kDeviceTimedOutStatus,
                          DeviceSays(job, "did not answer in time: " + outcome.reason)};
    // No reply is made for an aborted exchange: the empty result tells the caller that there is
    // nothing to send.
    case Kind::kAborted:
      break;
  }
  return std::nullopt;
}

DeviceOutcome FailedExchange(const std::exception_ptr& failure) {
  DeviceOutcome outcome;
  // With this kind ReplyContentFor gives a 502 that reads "could not be reached: the exchange
  // failed: " and then the message.
  outcome.kind = DeviceOutcome::Kind::kUnreachable;
  outcome.reason = "the exchange failed: " + WhatFailed(failure);
  return outcome;
}

RelayRefusal MalformedMessage(std::string_view why) {
  return {websocket::detail::kClosePolicyViolation, std::string(why)};
}

RelayRefusal RefusedTarget(std::string_view device, std::string_view target, const DeviceUrl& url) {
  using Fault = DeviceUrl::Fault;
  std::string reason;
  switch (url.fault) {
    case Fault::kClimbsAboveBase:
      // Only this fault is worded here, from the device and the target; the others bring their
      // wording in `url.detail`.
      reason = Format(kClimbsAboveBase, {device, PeerText(target)});
      break;
    case Fault::kRefused:
    case Fault::kNoHttpBase:
    case Fault::kNone:
      reason = url.detail;
      break;
  }
  return {websocket::detail::kClosePolicyViolation, std::move(reason)};
}

ReplyText ReplyFrameFor(const RelayJob& job, ReplyContent reply) {
  // The body moves on into the ReplyText, which keeps it until its last piece is written.
  return ReplyText(job.id, reply.status, std::move(reply.body));
}

}  // namespace halvern::app
