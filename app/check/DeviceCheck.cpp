/*
 * Asks the configured devices for an answer and turns each result, or the reason there is none,
 * into a report item. CheckDevices takes the table's lines in rounds and starts AskDevice on a
 * thread per line. AskDevice lets DecideRequest build the request, then runs it on an exchange
 * from the factory, or hands the decision to NotAsked when there is no request to send. The
 * threads share the settings and the factory by reference and never touch the report, which
 * CheckDevices fills alone as it collects the results.
 */
#include "app/check/DeviceCheck.h"

#include <cstdint>
#include <future>

#include "app/devices/DeviceSection.h"
#include "app/relay/RelayMessage.h"
#include "base/Clock.h"
#include "base/PeerText.h"
#include "platform/http/DeviceCredentials.h"
#include "text/UTF8.h"
#include "text/UTF8Validator.h"

namespace halvern::app::check {

namespace {

// How much of a body the report shows, in characters.
constexpr size_t kShownCharacters = 60;

// The body's first characters as program text: UTF-8 counted by characters,
// anything else taken as the code page, control bytes escaped.
std::string BodyStart(const std::string& body) {
  // Here the limit counts bytes, as there are no UTF-8 sequences to keep whole.
  if (!IsValidUtf8(body)) return PeerCodePageText(body.substr(0, kShownCharacters), SIZE_MAX);
  size_t end = 0;
  for (size_t characters = 0; end < body.size() && characters < kShownCharacters; ++characters) {
    // One pass takes one character: its first byte, then the continuation bytes 10xxxxxx after it.
    // C3 A9 moves end from 0 to 2 and counts once, so 60 such characters keep 120 bytes and the
    // cut falls between characters.
    ++end;
    while (end < body.size() && (static_cast<uint8_t>(body[end]) & 0xC0) == 0x80) ++end;
  }
  return PeerCodePageText(Utf8ToCodePage(body.substr(0, end)), SIZE_MAX);
}

bool Fails(int status) {
  return status == 401 || status == 403 || status >= 500;
}

std::string_view FailureName(DeviceOutcome::Kind kind) {
  switch (kind) {
    case DeviceOutcome::Kind::kTimedOut:
      return "timed out";
    case DeviceOutcome::Kind::kTooLarge:
      return "body over max_body";
    case DeviceOutcome::Kind::kAborted:
      return "aborted";
    case DeviceOutcome::Kind::kTlsFailed:
      return "HTTPS check failed";
    case DeviceOutcome::Kind::kUnreachable:
    case DeviceOutcome::Kind::kAnswered:
      break;
  }
  return "unreachable";
}

// The "pin=" line that would trust the certificate the device showed.
std::string PinLineFor(const platform::CertificateFingerprint& certificate) {
  return std::string(DeviceSection::kPinKey) + "=" + platform::FingerprintText(certificate);
}

// ", sha256 Fingerprint=...", as openssl prints a fingerprint; "" for none.
std::string SeenText(const std::string& fingerprint) {
  return fingerprint.empty() ? "" : ", sha256 Fingerprint=" + fingerprint;
}

// A device the bridge answers itself, or whose requests it refuses: failed,
// and not asked.
CheckItem NotAsked(std::string name, const std::string& shown, const RelayDecision& decision) {
  std::string reason;
  if (const auto* at_once = std::get_if<AnswerAtOnce>(&decision)) {
    reason = "the bridge answers its requests " + std::to_string(at_once->reply.status) + " \"" +
             PeerCodePageText(at_once->reply.body) + "\" without asking it";
  } else if (const auto* refusal = std::get_if<RelayRefusal>(&decision)) {
    reason = "the bridge refuses its requests: " + PeerCodePageText(refusal->reason);
  }
  return {std::move(name),
          Verdict::kFailed,
          shown + ": " + reason,
          {{"url", shown}, {"reason", reason}}};
}

// One device's exchange, on a thread of its own: what the bridge would ask
// for a request with an empty target, through its own decision.
CheckItem AskDevice(std::string name, const DeviceTable& devices, size_t max_body,
                    const DeviceExchangeFactory& new_exchange) {
  const std::string base_url = devices.BaseUrlOf(name);
  // The texts and facts below show this masked form; base_url itself is read again only for its
  // scheme.
  const std::string shown = base_url.empty() ? "(no base URL)" : platform::MaskPassword(base_url);
  const RelayDecision decision = DecideRequest("", name, "", devices, max_body);
  const auto* job = std::get_if<RelayJob>(&decision);
  // job points into decision and policy refers into job, so decision has to outlive their use
  // below.
  if (job == nullptr) return NotAsked(std::move(name), shown, decision);
  const platform::ConnectionPolicy& policy = job->request.connection;
  const int64_t start = NowMs();
  const DeviceOutcome outcome = new_exchange()->Exchange(job->request);
  const int64_t elapsed = NowMs() - start;
  const std::string time = std::to_string(elapsed) + " ms";
  // Empty for a plain http device, which makes the answered text leave out its certificate part.
  const std::string trust = SchemeOf(base_url) == "https" ? std::string(TrustModeOf(policy)) : "";
  const std::string fingerprint =
      outcome.certificate ? platform::FingerprintText(*outcome.certificate) : "";
  if (outcome.kind != DeviceOutcome::Kind::kAnswered) {
    const std::string reason =
        std::string(FailureName(outcome.kind)) + ": " + PeerCodePageText(outcome.reason);
    std::string text = shown + ": " + reason + " (" + time + ")";
    // A certificate that failed its check can be pinned, once compared.
    const std::string pin = outcome.kind == DeviceOutcome::Kind::kTlsFailed && outcome.certificate
                                ? PinLineFor(*outcome.certificate)
                                : "";
    // Only a failed TLS check that yielded a certificate gives a pin line; a timeout leaves pin
    // empty even when the certificate is known.
    if (!pin.empty()) {
      text += "; once the fingerprint matches the one the device shows, add to [" +
              DeviceSectionName(name) + "]: " + pin;
    }
    return {std::move(name),
            Verdict::kFailed,
            text,
            {{"url", shown},
             {"reason", reason},
             {"time_ms", elapsed},
             {"trust", trust},
             {"fingerprint", fingerprint},
             {"pin_line", pin}}};
  }
  const std::string body = BodyStart(outcome.body);
  return {
      std::move(name),
      Fails(outcome.status) ? Verdict::kFailed : Verdict::kOk,
      shown + ": " + std::to_string(outcome.status) + " in " + time + ": \"" + body + "\"" +
          (trust.empty() ? "" : " (certificate checked: " + trust + SeenText(fingerprint) + ")"),
      {{"url", shown},
       {"status", int64_t{outcome.status}},
       {"time_ms", elapsed},
       {"body", body},
       {"trust", trust},
       {"fingerprint", fingerprint}}};
}

}  // namespace

size_t CheckDevices(const CheckedSettings& settings, bool skip,
                    const DeviceExchangeFactory& new_exchange, CheckReport& report) {
  report.BeginStep(CheckStep::kDevices);
  const std::vector<std::string>& lines = settings.devices.Lines();
  // skip chooses the text first, so an empty table with skip set still reads "--no-devices".
  if (skip || lines.empty()) {
    report.Add(
        {"devices", Verdict::kSkipped, skip ? "--no-devices" : "no device in [devices]", {}});
    return 0;
  }
  size_t failed = 0;
  // With 120 lines the rounds start at 0, 50 and 100 and hold 50, 50 and 20 devices; a round
  // starts once the results of the one before are in.
  for (size_t round = 0; round < lines.size(); round += kDevicesAtOnce) {
    std::vector<std::future<CheckItem>> asked;
    for (size_t i = round; i < std::min(lines.size(), round + kDevicesAtOnce); ++i) {
      // std::launch::async is needed: under the default policy the calls could be deferred to
      // get() and run one after another. std::cref passes the table and the factory uncopied, so
      // both must outlive the threads; the futures' destructors wait for them, even when get()
      // throws.
      asked.push_back(std::async(
          std::launch::async, AskDevice, std::string(DeviceTable::NameOf(lines[i])),
          std::cref(settings.devices), settings.relay.max_body, std::cref(new_exchange)));
    }
    for (std::future<CheckItem>& one : asked) {
      // Blocks until this device has ended and rethrows what its thread threw. A slow device holds
      // back the items after it, though their exchanges run on.
      const CheckItem item = one.get();
      if (item.verdict == Verdict::kFailed) ++failed;
      report.Add(item);
    }
  }
  return failed;
}

}  // namespace halvern::app::check
