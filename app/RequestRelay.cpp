#include "app/RequestRelay.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <memory>
#include <optional>
#include <vector>

#include "base/Format.h"
#include "base/PeerText.h"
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

// A member that is text, as UTF-8; any other member as its text (digits of
// a number, "True"...); a missing member gives the empty text.
std::string MemberUtf8(const TJSONarray& root, std::string_view name) {
  const Variant value = root.GetMemberValue(name, Variant(std::u16string()));
  if (value.Is<std::u16string>()) return Utf16ToUtf8(value.As<std::u16string>());
  return VarToAnsiString(value);
}

// The target in UTF-8, or nothing when it cannot be built: it is no text
// (an array or object cannot even be read as a value).
std::optional<std::string> TargetOf(const TJSONarray& root) {
  try {
    const Variant target = root.GetMemberValue("targetUrl", Variant(std::u16string()));
    if (target.Is<std::u16string>()) return Utf16ToUtf8(target.As<std::u16string>());
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// The message in the local code page for the parser, but with every character
// beyond ASCII written as a JSON escape, so that the members keep characters
// that the code page lacks (an escape stands only inside a JSON string, as
// the character would). A character right after an unpaired backslash stays
// the code page byte, so that a broken escape stays broken. Undecodable bytes
// become the replacement byte as in Utf8ToCodePage.
std::string EscapedForParser(std::string_view message) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(message.size());
  size_t backslashes = 0;  // unpaired ones right before the next character
  const auto escape_unit = [&text](uint32_t unit) {
    text += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) text += kHex[(unit >> shift) & 0xF];
  };
  for (size_t i = 0; i < message.size();) {
    const auto b = static_cast<uint8_t>(message[i]);
    if (b < 0x80) {
      backslashes = b == '\\' ? backslashes + 1 : 0;
      text += static_cast<char>(b);
      ++i;
      continue;
    }
    const size_t length = b >= 0xF0 && b <= 0xF7 ? 4 : b >= 0xE0 && b <= 0xEF ? 3
                          : b >= 0xC0 && b <= 0xDF ? 2 : 0;
    const bool whole = length > 0 && i + length <= message.size() &&
                       (length < 4 || std::all_of(message.begin() + i + 1,
                                                  message.begin() + i + 4, [](char c) {
                                                    return (static_cast<uint8_t>(c) & 0xC0) == 0x80;
                                                  }));
    if (!whole || backslashes % 2 == 1) {
      // As the code page conversion has it: the character's byte or the
      // replacement byte, for as many bytes as the lead byte announces.
      if (whole) {
        text += Utf8ToCodePage(message.substr(i, length));
        i += length;
      } else {
        text += static_cast<char>(kDefaultReplacement);
        const int ones = std::countl_one(b);
        i += std::min<size_t>(ones == 8 ? 1 : static_cast<size_t>(ones), message.size() - i);
      }
      backslashes = 0;
      continue;
    }
    uint32_t code_point = b & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      code_point = (code_point << 6) | (static_cast<uint8_t>(message[i + k]) & 0x3F);
    }
    if (code_point > 0x10FFFF) {
      escape_unit(0xFFFD);
    } else if (code_point >= 0x10000) {
      escape_unit(0xD800 + ((code_point - 0x10000) >> 10));
      escape_unit(0xDC00 + ((code_point - 0x10000) & 0x3FF));
    } else {
      escape_unit(code_point);
    }
    i += length;
    backslashes = 0;
  }
  return text;
}

// "." or ".." (also percent-encoded), or neither.
enum class Dots { kNone, kOne, kTwo };

// What a target segment is, its dots decoded. A segment that hides a ".."
// behind an encoded slash or backslash counts as "..": nothing may climb.
Dots DotsOf(std::string_view segment) {
  std::string decoded;
  for (size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] == '%' && i + 2 < segment.size()) {
      const std::string code{static_cast<char>(std::toupper(segment[i + 1])),
                             static_cast<char>(std::toupper(segment[i + 2]))};
      const char plain = code == "2E" ? '.' : code == "2F" ? '/' : code == "5C" ? '\\' : '\0';
      if (plain != '\0') {
        decoded += plain;
        i += 2;
        continue;
      }
    }
    decoded += segment[i];
  }
  if (decoded == ".") return Dots::kOne;
  if (decoded == "..") return Dots::kTwo;
  size_t start = 0;
  for (size_t end = 0; end <= decoded.size(); ++end) {
    if (end < decoded.size() && decoded[end] != '/' && decoded[end] != '\\') continue;
    if (decoded.substr(start, end - start) == "..") return Dots::kTwo;
    start = end + 1;
  }
  return Dots::kNone;
}

}  // namespace

std::optional<std::string> ResolveDotSegments(std::string_view target) {
  const size_t path_end = std::min(target.find_first_of("?#"), target.size());
  struct Segment {
    std::string_view text;
    char separator;  // '/' or '\\' after it; 0 for the last
  };
  std::vector<Segment> kept;
  bool any_dots = false;
  bool ends_in_dots = false;
  size_t start = 0;
  for (size_t i = 0; i <= path_end; ++i) {
    if (i < path_end && target[i] != '/' && target[i] != '\\') continue;
    const Segment segment{target.substr(start, i - start), i < path_end ? target[i] : '\0'};
    start = i + 1;
    const Dots dots = DotsOf(segment.text);
    ends_in_dots = dots != Dots::kNone;
    if (dots == Dots::kNone) {
      kept.push_back(segment);
      continue;
    }
    any_dots = true;
    if (dots == Dots::kTwo) {
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
    }
  }
  if (!any_dots) return std::string(target);
  std::string resolved;
  for (size_t k = 0; k < kept.size(); ++k) {
    resolved += kept[k].text;
    if (k + 1 < kept.size() || ends_in_dots) resolved += kept[k].separator ? kept[k].separator : '/';
  }
  resolved += target.substr(path_end);
  return resolved;
}

namespace {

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
  const auto characters = static_cast<size_t>(std::count_if(
      request_id.begin(), request_id.end(),
      [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; }));
  if (characters < kRequestIdWidth) frame.append(kRequestIdWidth - characters, ' ');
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
                             {device, PeerText(platform::MaskPassword(url))}));
  }
}

TRelayMessage ReadRelayMessage(std::string_view message, const TDeviceTable& devices,
                               size_t max_body) {
  if (message.empty()) return {};
  const std::string text = EscapedForParser(message);
  const std::unique_ptr<TJSONarray> document = ParseJSON(text.c_str());
  if (!document) return {};  // whitespace only: nothing to relay

  TRelayJob job;
  job.id = MemberUtf8(*document, "requestId");
  const std::string device = MemberText(*document, "deviceId");
  const std::string base_url = CodePageToUtf8(devices.BaseUrlOf(device));
  const std::optional<std::string> target = TargetOf(*document);
  if (!target) return {.reply = ReplyFrame(job.id, 500, kInvalidRequestId), .job = std::nullopt};
  const std::optional<std::string> resolved = ResolveDotSegments(*target);
  if (!resolved) {
    throw ERelayError(Format("The target for device '%s' climbs above its base URL: '%s'",
                             {device, PeerText(*target)}));
  }
  std::string url = JoinDeviceUrl(base_url, *resolved);
  RequireDeviceHost(device, base_url, url);
  platform::HttpClient::CheckUrl(url);

  job.device = TableNameOf(devices, device);
  job.request = {std::move(url), PostBodyOf(*document), max_body};
  return {.reply = std::nullopt, .job = std::move(job)};
}

std::optional<TReplyContent> ReplyContentFor(const TRelayJob& job, TDeviceOutcome outcome) {
  using Kind = TDeviceOutcome::Kind;
  switch (outcome.kind) {
    case Kind::kAnswered:
      return TReplyContent{outcome.status, std::move(outcome.body)};
    case Kind::kUnreachable:
      return TReplyContent{kDeviceFailedStatus,
                           "Device " + job.device + " could not be reached: " + outcome.reason};
    case Kind::kTooLarge:
      return TReplyContent{kDeviceFailedStatus,
                           "Device " + job.device + " sent a body over the limit of " +
                               std::to_string(job.request.max_body) + " bytes"};
    case Kind::kTimedOut:
      return TReplyContent{kDeviceTimedOutStatus,
                           "Device " + job.device + " did not answer in time: " + outcome.reason};
    case Kind::kAborted:
      break;
  }
  return std::nullopt;
}

std::optional<std::string> ReplyFor(const TRelayJob& job, TDeviceOutcome outcome) {
  const std::optional<TReplyContent> reply = ReplyContentFor(job, std::move(outcome));
  if (!reply) return std::nullopt;
  return ReplyFrame(job.id, reply->status, reply->body);
}

TReplyContent BusyReplyContent(const TRelayJob& job, size_t waiting) {
  return {kDeviceBusyStatus, "Device " + job.device + " is busy: " + std::to_string(waiting) +
                                 " requests are waiting for it"};
}

std::string BusyReply(const TRelayJob& job, size_t waiting) {
  const TReplyContent reply = BusyReplyContent(job, waiting);
  return ReplyFrame(job.id, reply.status, reply.body);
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
