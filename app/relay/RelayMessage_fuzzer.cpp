// Feeds arbitrary message text through the relay's steps (ReadRelayMessage,
// then an in-process exchange that checks the URL it is asked for, then the
// reply). Whatever the message, the relay may only
// ever reach a URL under one of the table's base URLs, with no dot segment
// ("." or "..", also percent-encoded) left in the part after it, and every
// reply it sends is a well-formed frame of valid UTF-8.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/relay/RelayMessage.h"

namespace {

using namespace halvern::app;

const DeviceTable& Devices() {
  static const DeviceTable table = [] {
    DeviceTable devices;
    devices.Add("cam1=http://10.0.0.7");
    devices.Add("Lock2=http://10.0.0.8:8080/api/");
    devices.Add("gate=http://10.0.0.9?x=1");
    devices.Add("secure=https://10.0.0.10");
    devices.Add("empty=");
    return devices;
  }();
  return table;
}

[[noreturn]] void Fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", what, text.c_str());
  std::abort();
}

// The path after the base URL keeps no segment that could climb.
void CheckNoDotSegments(const std::string& url, size_t from) {
  const std::string rest = url.substr(from, url.find_first_of("?#", from) - from);
  if (ResolveDotSegments(rest) != rest) Fail("dot segment left in", url);
}

// The URL must begin with a device's base URL and the "/" the relay adds.
void CheckUrl(const std::string& url) {
  for (const std::string& name : Devices().Names()) {
    const std::string base = JoinDeviceUrl(Devices().BaseUrlOf(name), "");
    if (url.compare(0, base.size(), base) != 0) continue;
    CheckNoDotSegments(url, base.size());
    if (!ReachesOnlyBaseHost(Devices().BaseUrlOf(name), url)) Fail("relayed to another host", url);
    return;
  }
  Fail("relayed outside every device", url);
}

class RecordingExchange : public DeviceExchange {
 public:
  DeviceOutcome Exchange(const DeviceRequest& request) override {
    CheckUrl(request.url);
    DeviceOutcome outcome;
    outcome.status = 200;
    outcome.body = request.body ? *request.body : request.url;
    return outcome;
  }
};

// Whether `text` is well-formed UTF-8 (RFC 3629).
bool IsUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const size_t length = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3
                          : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

void CheckReply(const std::string& reply) {
  if (reply.size() < 13) Fail("reply frame too short", reply);
  if (!IsUtf8(reply)) Fail("reply frame not UTF-8", reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string message(reinterpret_cast<const char*>(data), size);
  // A refused message gets no reply: what is checked is that it never
  // reaches anything on the way.
  const RelayDecision decision = ReadRelayMessage(message, Devices(), 1 << 20);
  if (const auto* at_once = std::get_if<AnswerAtOnce>(&decision)) {
    CheckReply(ReplyFrame(at_once->job.id, at_once->reply.status, at_once->reply.body));
  } else if (const auto* job = std::get_if<RelayJob>(&decision)) {
    const std::optional<ReplyContent> reply =
        ReplyContentFor(*job, RecordingExchange().Exchange(job->request));
    if (reply) CheckReply(ReplyFrame(job->id, reply->status, reply->body));
  }
  return 0;
}
