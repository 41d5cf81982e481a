#include "app/RequestRelay.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "base/Format.h"
#include "base/Variant.h"
#include "json/JSONParser.h"
#include "platform/crypto/Crypto.h"
#include "platform/http/DeviceCredentials.h"
#include "platform/http/HttpClient.h"
#include "text/UTF8.h"

namespace halvern::app {

namespace {

constexpr std::string_view kHttpScheme = "http://";
constexpr size_t kRequestIdWidth = 10;

// A member read as text; a missing member gives the empty text.
std::string MemberText(const TJSONarray& root, std::string_view name) {
  return VarToAnsiString(root.GetMemberValue(name, Variant(std::string())));
}

// The member as text only when it is one; a number, literal, null, array or
// object raises, like any conversion of such a value to text.
std::string RequireText(const Variant& value) {
  if (!value.Is<std::string>() && !value.Is<std::u16string>()) {
    throw EVariantError(Format("Could not convert variant of type (%s) into type (String)",
                               {VariantTypeName(value.Type())}));
  }
  return VarToAnsiString(value);
}

// The device URL for the message, or "" when its target cannot be built.
std::string BuildUrl(const TJSONarray& root, std::string_view base_url) {
  try {
    Variant target = root.GetMemberValue("targetUrl", Variant(std::string()));
    return JoinDeviceUrl(base_url, RequireText(target));
  } catch (const std::exception&) {
    return {};
  }
}

// The host and port part of an http:// URL: up to the first "/", "?", "#" or
// "\" after the scheme; "" when the URL is not http://.
std::string_view AuthorityOf(std::string_view url) {
  if (url.size() < kHttpScheme.size() ||
      !SameText(url.substr(0, kHttpScheme.size()), kHttpScheme)) {
    return {};
  }
  std::string_view rest = url.substr(kHttpScheme.size());
  return rest.substr(0, rest.find_first_of("/?#\\"));
}

// The table's name of the first line that `device` names; "" when none does.
std::string TableNameOf(const TDeviceTable& devices, std::string_view device) {
  for (const std::string& line : devices.Lines()) {
    const std::string_view name = TDeviceTable::NameOf(line);
    if (SameText(name, device)) return std::string(name);
  }
  return {};
}

// The request body: none for a GET ("content" missing or empty), else the
// decoded bytes of "content".
std::optional<std::string> PostBodyOf(const TJSONarray& root) {
  const std::string encoded =
      RequireText(root.GetMemberValue("content", Variant(std::string())));
  if (encoded.empty()) return std::nullopt;
  return platform::DecodeBase64(encoded);
}

}  // namespace

std::string ReplyFrame(std::string_view request_id, int status, std::string_view body) {
  std::string frame;
  if (request_id.size() < kRequestIdWidth) frame.append(kRequestIdWidth - request_id.size(), ' ');
  frame += request_id;
  std::string digits = std::to_string(status < 0 ? -static_cast<int64_t>(status) : status);
  if (status < 0) frame += '-';
  if (digits.size() < 3) frame.append(3 - digits.size(), '0');
  frame += digits;
  AppendCodePageToUtf8(body, frame);
  return frame;
}

std::string JoinDeviceUrl(std::string_view base_url, std::string_view target) {
  std::string url(base_url);
  if (url.empty() || url.back() != '/') url += '/';
  url += target;
  return url;
}

void RequireDeviceHost(std::string_view device, std::string_view base_url, std::string_view url) {
  const std::string_view authority = AuthorityOf(base_url);
  if (authority.empty()) {
    throw ERelayError(
        Format("Device '%s' has no absolute http:// base URL ('%s')",
               {device, platform::MaskPassword(base_url)}));
  }
  if (AuthorityOf(url) != authority) {
    throw ERelayError(Format("The target for device '%s' leaves its host: '%s'",
                             {device, platform::MaskPassword(url)}));
  }
}

TRelayMessage ReadRelayMessage(std::string_view message, const TDeviceTable& devices,
                               size_t max_body) {
  if (message.empty()) return {};
  const std::string text = Utf8ToCodePage(message);
  const std::unique_ptr<TJSONarray> document = ParseJSON(text.c_str());
  if (!document) return {};  // whitespace only: nothing to relay

  TRelayJob job;
  job.id = MemberText(*document, "requestId");
  const std::string device = MemberText(*document, "deviceId");
  const std::string base_url = devices.BaseUrlOf(device);
  std::string url = BuildUrl(*document, base_url);
  if (url.empty()) return {.reply = ReplyFrame(job.id, 500, kInvalidRequestId), .job = std::nullopt};
  RequireDeviceHost(device, base_url, url);
  platform::HttpClient::CheckUrl(url);

  job.device = TableNameOf(devices, device);
  job.request = {std::move(url), PostBodyOf(*document), max_body};
  return {.reply = std::nullopt, .job = std::move(job)};
}

std::optional<std::string> ReplyFor(const TRelayJob& job, TDeviceOutcome outcome) {
  using Kind = TDeviceOutcome::Kind;
  switch (outcome.kind) {
    case Kind::kAnswered:
      return ReplyFrame(job.id, outcome.status, outcome.body);
    case Kind::kUnreachable:
      return ReplyFrame(job.id, kDeviceFailedStatus,
                        "Device " + job.device + " could not be reached: " + outcome.reason);
    case Kind::kTooLarge:
      return ReplyFrame(job.id, kDeviceFailedStatus,
                        "Device " + job.device + " sent a body over the limit of " +
                            std::to_string(job.request.max_body) + " bytes");
    case Kind::kTimedOut:
      return ReplyFrame(job.id, kDeviceTimedOutStatus,
                        "Device " + job.device + " did not answer in time: " + outcome.reason);
    case Kind::kAborted:
      break;
  }
  return std::nullopt;
}

std::string BusyReply(const TRelayJob& job, size_t waiting) {
  return ReplyFrame(job.id, kDeviceBusyStatus,
                    "Device " + job.device + " is busy: " + std::to_string(waiting) +
                        " requests are waiting for it");
}

void RelayRequest(std::string_view message, const TDeviceTable& devices,
                  const DeviceExchangeFactory& new_exchange, const SendReply& send,
                  size_t max_body) {
  TRelayMessage read = ReadRelayMessage(message, devices, max_body);
  if (read.reply) send(*read.reply);
  if (!read.job) return;
  std::optional<std::string> reply =
      ReplyFor(*read.job, new_exchange()->Exchange(read.job->request));
  if (reply) send(*reply);
}

}  // namespace halvern::app
