#include "app/watch/BridgeWatch.h"

#include "app/watch/StatusPage.h"
#include "platform/system/ProcessMemory.h"

#ifndef HALVERN_VERSION
#define HALVERN_VERSION "unknown"
#endif

namespace halvern::app::watch {

BridgeWatch::BridgeWatch(EventLog::Sink sink, bool log_requests)
    : log_(std::move(sink), log_requests), link_(metrics_, log_) {
  metrics_.AddComputedGauge("halvern_seconds_since_last_frame",
                            "Seconds since the last frame from the server, while the link is up.",
                            [this] { return link_.SecondsSinceLastFrame(); });
}

void BridgeWatch::Configure(const WatchSettings& settings, const std::vector<DeviceFacts>& devices,
                            std::string server_address, std::string settings_path) {
  for (const DeviceFacts& device : devices) {
    metrics_.AddDevice(device.name);
    devices_.Add(device);
  }
  server_address_ = std::move(server_address);
  settings_path_ = std::move(settings_path);
  Configure(settings);
}

void BridgeWatch::Configure(const WatchSettings& settings) {
  if (settings.log_requests) log_.LogRequests(true);
  if (settings.listen.empty()) return;
  const ListenAddress where = ParseListenAddress(settings.listen);
  status_ = std::make_unique<StatusEndpoint>(where, metrics_, link_, [this] { return PeoplePage(); });
  log_.Listening(where.host, status_->Port());
}

std::string BridgeWatch::PeoplePage() const {
  PageFacts facts;
  facts.link = link_.State();
  facts.server_address = server_address_;
  facts.devices = devices_.Read();
  facts.program = {HALVERN_VERSION, started_, settings_path_, platform::ResidentMemoryBytes()};
  facts.now = std::chrono::system_clock::now();
  return StatusPageHtml(facts);
}

}  // namespace halvern::app::watch
