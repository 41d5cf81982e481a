#include "app/watch/BridgeWatch.h"

namespace halvern::app::watch {

BridgeWatch::BridgeWatch(EventLog::Sink sink, bool log_requests)
    : log_(std::move(sink), log_requests), link_(metrics_, log_) {
  metrics_.AddComputedGauge("halvern_seconds_since_last_frame",
                            "Seconds since the last frame from the server, while the link is up.",
                            [this] { return link_.SecondsSinceLastFrame(); });
}

void BridgeWatch::Configure(const WatchSettings& settings) {
  if (settings.log_requests) log_.LogRequests(true);
  if (settings.listen.empty()) return;
  const ListenAddress where = ParseListenAddress(settings.listen);
  status_ = std::make_unique<StatusEndpoint>(where, metrics_, link_);
  log_.Listening(where.host, status_->Port());
}

}  // namespace halvern::app::watch
