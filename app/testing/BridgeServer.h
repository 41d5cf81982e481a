#pragma once

#include <memory>

#include "testing/PeerProcess.h"

namespace halvern::app::testing {

// Whether something holds the bridge's fixed server port 7001 on loopback, so
// that a test cannot put its own server there.
bool ServerPortTaken();

// The central server as the tests see it, on port 7001: testing/bridge_server.py.
std::unique_ptr<halvern::testing::PeerProcess> StartBridgeServer();

}  // namespace halvern::app::testing
