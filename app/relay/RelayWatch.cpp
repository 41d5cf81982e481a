/*
 * Connects the relay to the bridge's metrics, log and device history without the engine knowing of
 * them. WatchRelay fills the engine's hooks, which turn a job and its result into one request
 * record; a reply that went out is counted and logged, one that did not is only logged.
 * WatchExchanges wraps the exchanges themselves, because connections and TLS failures are read
 * from the raw outcome. The hooks and the wrappers hold the watch by reference. WatchedDevices
 * stands apart and describes the device table for display.
 */
#include "app/relay/RelayWatch.h"

#include <chrono>
#include <optional>

#include "app/devices/DeviceSection.h"
#include "app/devices/DeviceUrl.h"

namespace halvern::app {

namespace {

constexpr std::string_view kGet = "GET";
constexpr std::string_view kPost = "POST";

watch::RequestRecord RecordOf(const RelayJob& job) {
  watch::RequestRecord record;
  record.id = job.id;
  record.device = job.device;
  // The method is not stored in the job but follows from the request: one with a body is a POST,
  // one without is a GET.
  record.method = job.request.body ? kPost : kGet;
  record.target = job.request.url;
  return record;
}

// Counts and logs one reply that went out; `exchanged` when a device was
// asked for it.
void Count(watch::BridgeWatch& watch, watch::RequestRecord record, int status,
           bool exchanged = true) {
  record.status = status;
  // `took` means something only when a device was asked. Otherwise the metrics get no duration and
  // the device history gets an empty one, so that a zero does not pass for a very fast answer.
  if (exchanged) {
    watch.Metrics().RequestDone(record.device, record.status, record.took);
  } else {
    watch.Metrics().RequestAnswered(record.device, record.status);
  }
  watch.Devices().Answered(record.device, record.status,
                           exchanged ? std::optional(record.took) : std::nullopt, record.reason);
  // Logged last, with the status set above, so the line shows the same status as the metrics.
  watch.Log().Request(record);
}

// A reply is counted once it has gone out; one that could not (its link
// ended meanwhile) is only logged, with status 0.
void CountOutcome(watch::BridgeWatch& watch, const RelayRecord& relayed) {
  if (!relayed.status) return;  // an aborted exchange: no reply
  watch::RequestRecord record = RecordOf(relayed.job);
  record.took = std::chrono::duration_cast<std::chrono::nanoseconds>(relayed.duration);
  record.body_bytes = relayed.body_bytes;
  record.reason = relayed.reason;  // the bridge's own reply, as the server is told it
  // This comes after the time, size and reason are filled in, so the log line has them even though
  // no reply went out. The status is left alone, because only Count sets it.
  if (!relayed.sent) return watch.Log().Request(record);
  Count(watch, record, *relayed.status);
}

// An exchange that counts how each of its exchanges connected.
class WatchedExchange : public DeviceExchange {
 public:
  WatchedExchange(std::unique_ptr<DeviceExchange> exchange, watch::BridgeWatch& watch)
      : exchange_(std::move(exchange)), watch_(watch) {}

  DeviceOutcome Exchange(const DeviceRequest& request) override {
    // The wrapped exchange runs first, because everything counted is read from its outcome. If it
    // raises, nothing is counted and the exception goes on to the caller.
    DeviceOutcome outcome = exchange_->Exchange(request);
    // Counted whatever the outcome's kind is, since an exchange that fails later may still have
    // opened a connection.
    watch_.Metrics().Connections(request.device, outcome.new_connections,
                                 outcome.reused_connection);
    if (outcome.kind == DeviceOutcome::Kind::kTlsFailed) {
      watch_.Metrics().TlsFailed(request.device, platform::TlsFailureLabel(outcome.tls));
    }
    return outcome;
  }
  // Passed straight on: the wrapper has no connection of its own to end.
  void Abort() override { exchange_->Abort(); }
  void CloseKeptConnections() override { exchange_->CloseKeptConnections(); }

 private:
  const std::unique_ptr<DeviceExchange> exchange_;
  watch::BridgeWatch& watch_;
};

}  // namespace

DeviceExchangeFactory WatchExchanges(DeviceExchangeFactory new_exchange,
                                     watch::BridgeWatch& watch) {
  // The returned factory owns `new_exchange` but only refers to `watch`. Each call makes a new
  // inner exchange and hands it to a wrapper of its own.
  return [new_exchange = std::move(new_exchange), &watch]() -> std::unique_ptr<DeviceExchange> {
    return std::make_unique<WatchedExchange>(new_exchange(), watch);
  };
}

void WatchRelay(RelayEngine& relay, watch::BridgeWatch& watch) {
  relay.OnOutcome = [&watch](const RelayRecord& relayed) { CountOutcome(watch, relayed); };
  relay.OnAnsweredAtOnce = [&watch](const RelayJob& job, const ReplyContent& reply, bool sent) {
    watch::RequestRecord record = RecordOf(job);
    record.reason = reply.body;
    if (sent) {
      // No device was asked, so this is counted without a duration.
      Count(watch, record, reply.status, false);
    } else {
      watch.Log().Request(record);  // status 0: no reply went out for it
    }
  };
  relay.OnFailedTurn = [&watch](const RelayJob& job, const std::exception_ptr& failure,
                                bool replied) {
    // The hook gets the failure and not the reply, so the reply is built again from the same job
    // and failure to log its text and status.
    const ReplyContent reply = FailedTurnReply(job, failure);
    watch::RequestRecord record = RecordOf(job);
    record.reason = reply.body;
    if (replied) {
      // Counted without a duration, as the hook is given none, even though the turn may have
      // failed after an exchange.
      Count(watch, record, reply.status, false);
    } else {
      watch.Log().Request(record);  // status 0: no reply went out for it
    }
  };
  relay.OnWaiting = [&watch](const std::string& device, size_t waiting) {
    // The gauge and the device history are set from the same number, so the two agree.
    watch.Metrics().Waiting(device).Set(static_cast<int64_t>(waiting));
    watch.Devices().Waiting(device, static_cast<int64_t>(waiting));
  };
}

std::vector<watch::DeviceFacts> WatchedDevices(const DeviceTable& devices) {
  const std::vector<std::string> shown = devices.ShownLines();
  std::vector<watch::DeviceFacts> facts;
  facts.reserve(shown.size());
  for (const std::string& line : shown) {
    const std::string_view name = DeviceTable::NameOf(line);
    const DeviceSection* section = devices.SectionOf(name);
    // A device without a section of its own is described by the default policy.
    const platform::ConnectionPolicy policy =
        section != nullptr ? section->policy : platform::ConnectionPolicy();
    // The trust mode says something only of an https device.
    std::string trust;
    if (SchemeOf(devices.BaseUrlOf(name)) == "https") trust = TrustModeOf(policy);
    std::string keep_alive;
    // Zero or less leaves the text empty; 30 gives "30 s".
    if (policy.keep_alive_seconds > 0)
      keep_alive = std::to_string(policy.keep_alive_seconds) + " s";
    // Name and value are copied into strings, because the lines in `shown` end with this function.
    facts.push_back({std::string(name), std::string(DeviceTable::ValueOf(line)), std::move(trust),
                     std::move(keep_alive)});
  }
  return facts;
}

}  // namespace halvern::app
