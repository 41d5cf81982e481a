#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "testing/PeerProcess.h"

namespace halvern::app::testing {

// Whether something holds the bridge's fixed server port 7001 on loopback, so
// that a test cannot put its own server there.
bool ServerPortTaken();

// The central server as the tests see it, on `port` (0: one the system
// chooses, which the process's Port() tells): testing/bridge_server.py.
std::unique_ptr<halvern::testing::PeerProcess> StartBridgeServer(uint16_t port = 7001);

// A device whose answers the test releases: testing/held_device.py. Its base
// URL is "http://127.0.0.1:<port>".
std::unique_ptr<halvern::testing::PeerProcess> StartHeldDevice();
std::string BaseUrlOf(const halvern::testing::PeerProcess& device);

}  // namespace halvern::app::testing
