#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/watch/BridgeMetrics.h"
#include "app/watch/DeviceWatch.h"
#include "app/watch/EventLog.h"
#include "app/watch/LinkWatch.h"
#include "app/watch/StatusEndpoint.h"
#include "app/watch/WatchSettings.h"

namespace halvern::app::watch {

// What the bridge shows of itself: its log, its metrics, the state of its
// link and the status page that serves them. Owned by the main window, which
// tells it the link's events (Link) and, through the relay, each request.
//
// Threads: created, configured and destroyed on the main thread; Log and
// Metrics may be used from any thread once Configure has returned.
class BridgeWatch {
 public:
  // The log's lines go to `sink` (any thread, one line whole per call).
  // `log_requests` logs requests whatever the settings say.
  BridgeWatch(EventLog::Sink sink, bool log_requests);

  // Takes the settings, the table's devices, the server's address as the
  // settings give it (local code page) and the settings file's path (UTF-8),
  // and starts the status page when the settings ask for one. Raises EWatchSettingsError or
  // platform::EHttpServerError when the page cannot start; the log and the
  // metrics work all the same.
  void Configure(const WatchSettings& settings, const std::vector<DeviceFacts>& devices,
                 std::string server_address = {}, std::string settings_path = {});
  void Configure(const WatchSettings& settings);

  // Stops the status page and joins its thread; call it before anything
  // that the page reads goes (the client behind SetLastFrameSource).
  void StopStatusPage() { status_.reset(); }

  // Logs requests whatever the settings say (--log-requests).
  void LogRequests() { log_.LogRequests(true); }

  const EventLog& Log() const { return log_; }
  BridgeMetrics& Metrics() { return metrics_; }
  DeviceWatch& Devices() { return devices_; }
  LinkWatch& Link() { return link_; }
  // The status page's port; 0 without a page.
  uint16_t StatusPort() const { return status_ ? status_->Port() : 0; }

  // The page for people as it is now (any thread).
  std::string PeoplePage() const;

 private:
  EventLog log_;
  BridgeMetrics metrics_;
  LinkWatch link_;
  DeviceWatch devices_;
  const std::chrono::system_clock::time_point started_ = std::chrono::system_clock::now();
  // Set by Configure, before the page starts; read by the page's thread.
  std::string server_address_;
  std::string settings_path_;
  std::unique_ptr<StatusEndpoint> status_;  // destroyed first: it reads the others
};

}  // namespace halvern::app::watch
