#pragma once

#include <vector>

#include "app/devices/DeviceTable.h"
#include "app/relay/RelayEngine.h"
#include "app/watch/BridgeWatch.h"

namespace halvern::app {

// Lets `watch` see the relay: each reply the engine sends for a device is
// counted (halvern_requests_total, halvern_exchange_seconds) and logged as a
// request line, so is a worker's turn that failed after its exchange (with
// status 0 when no reply went out for it), and each device's queue length is
// shown (halvern_requests_waiting); the status page's device history
// (watch::DeviceWatch) follows both. Call before the first request; `watch` must
// outlive the engine's last exchange (stop the engine first).
void WatchRelay(RelayEngine& relay, watch::BridgeWatch& watch);

// Makes the exchanges of `new_exchange` count, for `watch`, the connections
// each opened or reused (halvern_device_connections_total) and the https
// checks that failed (halvern_tls_failures_total). `watch` must outlive
// every exchange made.
DeviceExchangeFactory WatchExchanges(DeviceExchangeFactory new_exchange, watch::BridgeWatch& watch);

// The table's devices as the status page shows them: each name with its base
// URL, any password masked.
std::vector<watch::DeviceFacts> WatchedDevices(const DeviceTable& devices);

}  // namespace halvern::app
