#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "app/watch/Metrics.h"

namespace halvern::app::watch {

// Why the link went down, as the halvern_disconnects_total label says it.
enum class DisconnectReason {
  kStopped,    // the bridge closed it: "Ativo" unchecked, or the program ends
  kServer,     // the server closed it, or the connection ended
  kError,      // the bridge dropped it after a failure on the link
  kHandshake,  // the server answered, but the handshake failed
};
std::string_view ReasonLabel(DisconnectReason reason);

// The bridge's metrics (names prefixed "halvern_"):
//
//   halvern_link_up                      gauge: 1 while the link to the server is up
//   halvern_connects_total{result}       counter: attempts that "connected" or "failed"
//   halvern_disconnects_total{reason}    counter: links lost, by DisconnectReason
//   halvern_requests_total{device,outcome}  counter: replies sent, by the reply's status
//   halvern_exchange_seconds{device}     histogram: time a device took per exchange, 5 ms .. 60 s
//   halvern_requests_waiting{device}     gauge: requests queued for the device, not yet asked
//   halvern_device_info{device,scheme,trust,keepalive}  gauge: 1, how the device is reached
//   halvern_device_connections_total{device,kind}  counter: connections "new" and "reused"
//   halvern_tls_failures_total{device,reason}  counter: https exchanges ended by the
//                                        certificate check or the handshake (TlsFailureLabel)
//   halvern_build_info{version}          gauge: 1
//   halvern_seconds_since_last_frame     gauge: added by BridgeWatch, while the link is up
//
// Device names are given as the table holds them (local code page) and are
// shown in UTF-8.
//
// Threads: the link operations belong to the main thread; request and
// waiting counts may come from any thread; Read from any thread. None of them
// waits for another beyond a family's short lookup.
class BridgeMetrics {
 public:
  BridgeMetrics();
  BridgeMetrics(const BridgeMetrics&) = delete;
  BridgeMetrics& operator=(const BridgeMetrics&) = delete;

  // A device of the table: its series exist (at zero) from now on.
  void AddDevice(std::string_view device);

  void Connected();
  void ConnectFailed();
  void Disconnected(DisconnectReason reason);
  bool LinkUp() const { return link_up_.Value() != 0; }

  // A reply to a request for `device` was sent with `status`, after an
  // exchange with the device that took `took`.
  void RequestDone(std::string_view device, int status, std::chrono::nanoseconds took);
  // The same without an exchange (the bridge answered busy at once).
  void RequestAnswered(std::string_view device, int status);
  // The count of requests waiting for `device`.
  Gauge& Waiting(std::string_view device);
  // How the device is reached: "http"/"https", its trust mode
  // ("system", "ca", "pin") and its keep-alive seconds (0: none).
  void DescribeDevice(std::string_view device, std::string_view scheme, std::string_view trust,
                      int keep_alive_seconds);
  // An exchange with `device` opened `opened` connections and reused a kept
  // one or not.
  void Connections(std::string_view device, int opened, bool reused);
  // An https exchange with `device` failed its check (`reason`: a TlsFailureLabel).
  void TlsFailed(std::string_view device, std::string_view reason);

  // Adds a computed gauge (at start, before other threads read).
  void AddComputedGauge(std::string name, std::string help, ComputedGauge::Compute compute);

  std::vector<FamilySnapshot> Read() const { return registry_.Read(); }

 private:
  MetricsRegistry registry_;
  Gauge& link_up_;
  Family<Counter>& connects_;
  Family<Counter>& disconnects_;
  Family<Counter>& requests_;
  Family<Histogram>& exchange_seconds_;
  Family<Gauge>& waiting_;
  Family<Gauge>& device_info_;
  Family<Counter>& connections_;
  Family<Counter>& tls_failures_;
};

}  // namespace halvern::app::watch
