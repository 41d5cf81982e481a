#include "app/testing/BridgeServer.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace halvern::app::testing {

bool ServerPortTaken() {
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int reuse = 1;
  setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(7001);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool taken = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
  close(probe);
  return taken;
}

std::unique_ptr<halvern::testing::PeerProcess> StartBridgeServer(uint16_t port) {
  using halvern::testing::PeerProcess;
  return std::make_unique<PeerProcess>(
      PeerProcess::Python("app/testing/bridge_server.py", {std::to_string(port)}));
}

std::unique_ptr<halvern::testing::PeerProcess> StartHeldDevice() {
  using halvern::testing::PeerProcess;
  return std::make_unique<PeerProcess>(PeerProcess::Python("app/testing/held_device.py"));
}

std::string BaseUrlOf(const halvern::testing::PeerProcess& device) {
  return "http://127.0.0.1:" + std::to_string(device.Port());
}

}  // namespace halvern::app::testing
