#include "app/relay/RelayMessage.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "app/relay/ContentSplit.h"
#include "base/Variant.h"
#include "json/JSONParser.h"
#include "platform/crypto/Crypto.h"
#include "text/TextCase.h"
#include "text/UTF8.h"
#include "text/UTF8Validator.h"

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
    throw NotConvertibleToText(value);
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
// the code page byte, so that a broken escape stays broken. Bytes that are
// not UTF-8 (overlong forms and surrogates included: nothing but "/" reads
// as "/") become the replacement byte, one per broken sequence, as in
// Utf8ToCodePage.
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
    const Utf8Character character = DecodeUtf8Character(message, i);
    if (character.code_point == kNotUtf8) {
      text += static_cast<char>(kDefaultReplacement);
    } else if (backslashes % 2 == 1) {
      text += Utf8ToCodePage(message.substr(i, character.length));
    } else {
      std::u16string units;
      AppendUtf16CodePoint(units, character.code_point);
      for (const char16_t unit : units) escape_unit(unit);
    }
    i += character.length;
    backslashes = 0;
  }
  return text;
}

// The request body: none for a GET ("content" missing or empty), else the
// decoded bytes of "content".
std::optional<std::string> PostBodyOf(const TJSONarray& root) {
  const std::string encoded = RequireText(root.GetMemberValue("content", Variant(std::string())));
  if (encoded.empty()) return std::nullopt;
  return platform::DecodeBase64(encoded);
}

// Raised when a split message's shell does not read as the split promised;
// the message is then read whole.
struct SplitNotSound {};

// Whether the document would hold `text` as it stands: ASCII without
// control bytes or escapes, which the JSON reader and the code page leave as
// it is.
bool IsHeldAsItStands(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<uint8_t>(c);
    return byte >= 0x20 && byte < 0x80 && byte != '\\';
  });
}

// The body of a split message: its content text decoded where it stands, or
// read for the decoder first when it holds escapes or characters beyond
// ASCII (ContentForDecoding). Content that is no base64 is refused with the
// error the whole message gives. The shell must hold the content member,
// emptied, as the member that lookups find.
std::string SplitPostBody(const TJSONarray& shell, std::string_view content) {
  const Variant emptied = shell.GetMemberValue("content", Variant());
  if (!emptied.Is<std::u16string>() || !emptied.As<std::u16string>().empty()) {
    throw SplitNotSound{};
  }
  try {
    return platform::DecodeBase64(content);  // a backslash is no base64: it fails
  } catch (const platform::EBase64Error&) {
    if (IsHeldAsItStands(content)) throw;
  }
  const std::optional<std::string> read = ContentForDecoding(content);
  if (!read) throw SplitNotSound{};
  return platform::DecodeBase64(*read);
}

// The message read, once it is known to be JSON; the reader's and the
// conversions' failures (a member of the wrong kind, content that is not
// base64) pass through. For a split message, `message` is its shell and
// `split_content` the content text taken out of it.
RelayDecision Decide(std::string_view message, const DeviceTable& devices, size_t max_body,
                     std::optional<std::string_view> split_content = std::nullopt) {
  const std::string text = EscapedForParser(message);
  const std::unique_ptr<TJSONarray> document = ParseJSON(text.c_str());
  if (!document) return Ignore{};  // whitespace only: nothing to relay

  const std::string id = MemberUtf8(*document, "requestId");
  const std::string device = MemberText(*document, "deviceId");
  const std::optional<std::string> target = TargetOf(*document);
  if (!target) return AnswerAtOnce{{id, devices.TableNameOf(device), {}}, InvalidTargetReply()};
  return DecideRequest(id, device, *target, devices, max_body, [&]() {
    return split_content ? SplitPostBody(*document, *split_content) : PostBodyOf(*document);
  });
}

// A large message read without its content text in the document (see
// ContentSplit.h), or nothing when the split cannot be sure of giving what the
// whole message gives: a shell that fails to read or does not hold the
// emptied member, content that the JSON reader would refuse. Whatever fails
// here is read again whole, which gives the same answer or the same error.
std::optional<RelayDecision> DecideSplit(std::string_view message, const DeviceTable& devices,
                                         size_t max_body) {
  if (message.size() < kSplitMessageSize) return std::nullopt;
  try {
    std::optional<ContentSplit> split = SplitOffContent(message);
    if (!split) return std::nullopt;
    return Decide(split->shell, devices, max_body, split->text);
  } catch (const platform::EBase64Error& error) {
    return MalformedMessage(MessageOf(error));
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

RelayDecision DecideRequest(std::string_view id, std::string_view device, std::string_view target,
                            const DeviceTable& devices, size_t max_body, const BodyReader& body) {
  RelayJob job;
  job.id = std::string(id);
  job.device = devices.TableNameOf(device);
  if (job.device.empty()) return AnswerAtOnce{std::move(job), UnknownDeviceReply(device)};
  const DeviceUrl url = DeviceUrlFor(CodePageToUtf8(devices.BaseUrlOf(device)), target);
  if (url.fault == DeviceUrl::Fault::kNoHttpBase) {
    ReplyContent reply = NoHttpBaseReply(job);
    return AnswerAtOnce{std::move(job), std::move(reply)};
  }
  if (url.fault != DeviceUrl::Fault::kNone) return RefusedTarget(device, target, url);
  const DeviceSection* section = devices.SectionOf(device);
  if (section != nullptr && !section->problems.empty()) {
    ReplyContent reply = MisconfiguredReply(job, section->problems);
    return AnswerAtOnce{std::move(job), std::move(reply)};
  }
  job.request = {url.url, body ? body() : std::nullopt, max_body, job.device,
                 section != nullptr ? section->policy : platform::ConnectionPolicy()};
  return job;
}

RelayDecision ReadRelayMessage(std::string_view message, const DeviceTable& devices,
                               size_t max_body) {
  if (message.empty()) return Ignore{};
  if (std::optional<RelayDecision> decision = DecideSplit(message, devices, max_body)) {
    return std::move(*decision);
  }
  try {
    return Decide(message, devices, max_body);
  } catch (const std::exception& error) {
    return MalformedMessage(MessageOf(error));
  }
}

}  // namespace halvern::app
