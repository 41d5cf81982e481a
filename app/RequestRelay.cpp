#include "app/RequestRelay.h"

#include <algorithm>
#include <memory>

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

// Makes the exchange and sends the status and body that the device answered:
// a GET when "content" is empty or missing, else a POST of its decoded bytes.
void Exchange(TDeviceExchange& http, const std::string& url, const Variant& content,
              std::string& response, const std::string& id, const SendReply& send) {
  try {
    const std::string encoded = RequireText(content);
    if (encoded.empty()) {
      http.Get(url, response);
    } else {
      std::string body = platform::DecodeBase64(encoded);
      http.Post(url, body, response);
    }
    send(ReplyFrame(id, http.ResponseCode(), CodePageToUtf8(response)));
  } catch (const platform::EHTTPProtocolException& error) {
    send(ReplyFrame(id, error.ErrorCode(), CodePageToUtf8(error.ErrorMessage())));
  }
}

}  // namespace

std::string ReplyFrame(std::string_view request_id, int status, std::string_view body) {
  std::string frame;
  frame.reserve(std::max(request_id.size(), kRequestIdWidth) + 4 + body.size());
  if (request_id.size() < kRequestIdWidth) frame.append(kRequestIdWidth - request_id.size(), ' ');
  frame += request_id;
  std::string digits = std::to_string(status < 0 ? -static_cast<int64_t>(status) : status);
  if (status < 0) frame += '-';
  if (digits.size() < 3) frame.append(3 - digits.size(), '0');
  frame += digits;
  frame += body;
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

void RelayRequest(std::string_view message, const TDeviceTable& devices,
                  const DeviceExchangeFactory& new_exchange, const SendReply& send) {
  if (message.empty()) return;
  const std::string text = Utf8ToCodePage(message);

  // Released in this order whatever happens: exchange, document, response.
  std::string response;
  std::unique_ptr<TJSONarray> document = ParseJSON(text.c_str());
  if (!document) return;  // whitespace only: nothing to relay
  std::unique_ptr<TDeviceExchange> http = new_exchange();

  const std::string id = MemberText(*document, "requestId");
  const std::string device = MemberText(*document, "deviceId");

  const std::string base_url = devices.BaseUrlOf(device);
  const std::string url = BuildUrl(*document, base_url);
  if (url.empty()) {
    send(ReplyFrame(id, 500, kInvalidRequestId));
    return;
  }
  RequireDeviceHost(device, base_url, url);
  const Variant content = document->GetMemberValue("content", Variant(std::string()));
  Exchange(*http, url, content, response, id, send);
}

}  // namespace halvern::app
