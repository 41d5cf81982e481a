#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/watch/BridgeMetrics.h"
#include "app/watch/LinkWatch.h"
#include "app/watch/WatchSettings.h"
#include "platform/http/HttpServer.h"

namespace halvern::app::watch {

// The status page for people (HTML, StatusPageHtml), made when asked for.
using PageSource = std::function<std::string()>;

// The status page's answer to one request:
//   GET /         the page for people, when there is a `page` source
//   GET /ready    200 "ok" while the link is up, else 503 and why
//   GET /metrics  the metrics in the Prometheus text format 0.0.4
//   GET /status   the same as one JSON document (StatusDocument)
// HEAD is taken like GET; other methods get 405, other paths 404.
platform::HttpAnswer StatusAnswer(std::string_view method, std::string_view path,
                                  const BridgeMetrics& metrics, const LinkWatch& link,
                                  const PageSource& page = {});

// The status page, served on a thread of its own (platform::HttpServer) that
// only reads the metrics and the link's state: it never waits for the relay
// or the main thread, and they never wait for it.
//
// `metrics`, `link` and whatever `page` reads must outlive the endpoint;
// `page` runs on the server's thread. Construct and destroy on
// one thread (the main thread); the destructor stops the server's thread.
class StatusEndpoint {
 public:
  // Raises platform::EHttpServerError when it cannot listen there.
  StatusEndpoint(const ListenAddress& where, const BridgeMetrics& metrics, const LinkWatch& link,
                 PageSource page = {});

  uint16_t Port() const { return server_.Port(); }

 private:
  platform::HttpServer server_;
};

}  // namespace halvern::app::watch
