#include "app/RelayMessage.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <optional>

#include "base/Format.h"
#include "base/Variant.h"
#include "json/JSONParser.h"
#include "platform/crypto/Crypto.h"
#include "text/TextCase.h"
#include "text/UTF8.h"

namespace halvern::app {

namespace {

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

// The message read, once it is known to be JSON; the reader's and the
// conversions' failures (a member of the wrong kind, content that is not
// base64) pass through.
TRelayDecision Decide(std::string_view message, const TDeviceTable& devices, size_t max_body) {
  const std::string text = EscapedForParser(message);
  const std::unique_ptr<TJSONarray> document = ParseJSON(text.c_str());
  if (!document) return TIgnore{};  // whitespace only: nothing to relay

  TRelayJob job;
  job.id = MemberUtf8(*document, "requestId");
  const std::string device = MemberText(*document, "deviceId");
  job.device = TableNameOf(devices, device);
  const std::optional<std::string> target = TargetOf(*document);
  if (!target) return TAnswerAtOnce{std::move(job), InvalidTargetReply()};
  if (job.device.empty()) return TAnswerAtOnce{std::move(job), UnknownDeviceReply(device)};

  const TDeviceUrl url = DeviceUrlFor(CodePageToUtf8(devices.BaseUrlOf(device)), *target);
  if (url.fault == TDeviceUrl::Fault::kNoHttpBase) {
    TReplyContent reply = NoHttpBaseReply(job);
    return TAnswerAtOnce{std::move(job), std::move(reply)};
  }
  if (url.fault != TDeviceUrl::Fault::kNone) return RefusedTarget(device, *target, url);
  job.request = {url.url, PostBodyOf(*document), max_body};
  return job;
}

}  // namespace

TRelayDecision ReadRelayMessage(std::string_view message, const TDeviceTable& devices,
                                size_t max_body) {
  if (message.empty()) return TIgnore{};
  try {
    return Decide(message, devices, max_body);
  } catch (const std::exception& error) {
    return MalformedMessage(MessageOf(error));
  }
}

}  // namespace halvern::app
