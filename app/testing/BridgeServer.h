#pragma once

#include <cstdint>
#include <memory>

#include "testing/PeerProcess.h"

namespace halvern::app::testing {

// Whether something holds the bridge's fixed server port 7001 on loopback, so
// that a test cannot put its own server there.
bool ServerPortTaken();

// The central server as the tests see it, on `port` (0: one the system
// chooses, which the process's Port() tells): testing/bridge_server.py.
std::unique_ptr<halvern::testing::PeerProcess> StartBridgeServer(uint16_t port = 7001);

}  // namespace halvern::app::testing
