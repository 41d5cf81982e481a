#pragma once

#include <cstdint>
#include <string_view>

#include "app/watch/BridgeMetrics.h"
#include "app/watch/LinkWatch.h"
#include "app/watch/WatchSettings.h"
#include "platform/http/HttpServer.h"

namespace halvern::app::watch {

// The status page's answer to one request:
//   GET /ready    200 "ok" while the link is up, else 503 and why
//   GET /metrics  the metrics in the Prometheus text format 0.0.4
//   GET /status   the same as one JSON document (StatusDocument)
// HEAD is taken like GET; other methods get 405, other paths 404.
platform::HttpAnswer StatusAnswer(std::string_view method, std::string_view path,
                                  const BridgeMetrics& metrics, const LinkWatch& link);

// The status page, served on a thread of its own (platform::HttpServer) that
// only reads the metrics and the link's state: it never waits for the relay
// or the main thread, and they never wait for it.
//
// `metrics` and `link` must outlive the endpoint. Construct and destroy on
// one thread (the main thread); the destructor stops the server's thread.
class StatusEndpoint {
 public:
  // Raises platform::EHttpServerError when it cannot listen there.
  StatusEndpoint(const ListenAddress& where, const BridgeMetrics& metrics, const LinkWatch& link);

  uint16_t Port() const { return server_.Port(); }

 private:
  platform::HttpServer server_;
};

}  // namespace halvern::app::watch
