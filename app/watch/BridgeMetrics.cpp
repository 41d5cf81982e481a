#include "app/watch/BridgeMetrics.h"

#include "text/UTF8.h"

#ifndef HALVERN_VERSION
#define HALVERN_VERSION "unknown"
#endif

namespace halvern::app::watch {

namespace {

constexpr DisconnectReason kReasons[] = {DisconnectReason::kStopped, DisconnectReason::kServer,
                                         DisconnectReason::kError, DisconnectReason::kHandshake};
constexpr std::string_view kConnected = "connected";
constexpr std::string_view kFailed = "failed";
constexpr std::string_view kNewConnection = "new";
constexpr std::string_view kReusedConnection = "reused";

}  // namespace

std::string_view ReasonLabel(DisconnectReason reason) {
  switch (reason) {
    case DisconnectReason::kStopped:
      return "stopped";
    case DisconnectReason::kServer:
      return "server";
    case DisconnectReason::kError:
      return "error";
    case DisconnectReason::kHandshake:
      break;
  }
  return "handshake";
}

BridgeMetrics::BridgeMetrics()
    : link_up_(registry_.AddGauge("halvern_link_up", "1 while the link to the server is up.")
                   .With({})),
      connects_(registry_.AddCounter("halvern_connects_total",
                                     "Connection attempts to the server, by result.", {"result"})),
      disconnects_(registry_.AddCounter("halvern_disconnects_total",
                                        "Links to the server that went down, by reason.",
                                        {"reason"})),
      requests_(registry_.AddCounter("halvern_requests_total",
                                     "Requests answered, by device and the reply's status.",
                                     {"device", "outcome"})),
      exchange_seconds_(registry_.AddHistogram(
          "halvern_exchange_seconds",
          "Time a device took for an exchange, by device.", {"device"})),
      waiting_(registry_.AddGauge("halvern_requests_waiting",
                                  "Requests waiting for their device, by device.", {"device"})),
      device_info_(registry_.AddGauge(
          "halvern_device_info", "1 for each device: its scheme, trust mode and keep-alive seconds.",
          {"device", "scheme", "trust", "keepalive"})),
      connections_(registry_.AddCounter("halvern_device_connections_total",
                                        "Connections to devices, by device and kind (new, reused).",
                                        {"device", "kind"})),
      tls_failures_(registry_.AddCounter(
          "halvern_tls_failures_total",
          "HTTPS exchanges ended by the certificate check or the handshake, by device and reason.",
          {"device", "reason"})) {
  connects_.With({std::string(kConnected)});
  connects_.With({std::string(kFailed)});
  for (const DisconnectReason reason : kReasons) disconnects_.With({std::string(ReasonLabel(reason))});
  registry_.AddGauge("halvern_build_info", "The bridge's version.", {"version"})
      .With({HALVERN_VERSION})
      .Set(1);
}

void BridgeMetrics::AddDevice(std::string_view device) {
  const std::string name = CodePageToUtf8(device);
  exchange_seconds_.With({name});
  waiting_.With({name});
}

void BridgeMetrics::DescribeDevice(std::string_view device, std::string_view scheme,
                                   std::string_view trust, int keep_alive_seconds) {
  device_info_
      .With({CodePageToUtf8(device), std::string(scheme), std::string(trust),
             std::to_string(keep_alive_seconds)})
      .Set(1);
  const std::string name = CodePageToUtf8(device);
  connections_.With({name, std::string(kNewConnection)});
  connections_.With({name, std::string(kReusedConnection)});
}

void BridgeMetrics::Connections(std::string_view device, int opened, bool reused) {
  const std::string name = CodePageToUtf8(device);
  if (opened > 0) connections_.With({name, std::string(kNewConnection)}).Add(static_cast<uint64_t>(opened));
  if (reused) connections_.With({name, std::string(kReusedConnection)}).Add();
}

void BridgeMetrics::TlsFailed(std::string_view device, std::string_view reason) {
  tls_failures_.With({CodePageToUtf8(device), std::string(reason)}).Add();
}

void BridgeMetrics::Connected() {
  connects_.With({std::string(kConnected)}).Add();
  link_up_.Set(1);
}

void BridgeMetrics::ConnectFailed() {
  connects_.With({std::string(kFailed)}).Add();
}

void BridgeMetrics::Disconnected(DisconnectReason reason) {
  disconnects_.With({std::string(ReasonLabel(reason))}).Add();
  link_up_.Set(0);
}

void BridgeMetrics::RequestDone(std::string_view device, int status,
                                std::chrono::nanoseconds took) {
  RequestAnswered(device, status);
  exchange_seconds_.With({CodePageToUtf8(device)}).Observe(took);
}

void BridgeMetrics::RequestAnswered(std::string_view device, int status) {
  requests_.With({CodePageToUtf8(device), std::to_string(status)}).Add();
}

Gauge& BridgeMetrics::Waiting(std::string_view device) {
  return waiting_.With({CodePageToUtf8(device)});
}

void BridgeMetrics::AddComputedGauge(std::string name, std::string help,
                                     ComputedGauge::Compute compute) {
  registry_.AddComputedGauge(std::move(name), std::move(help), std::move(compute));
}

}  // namespace halvern::app::watch
