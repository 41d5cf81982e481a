#include "app/watch/StatusEndpoint.h"

#include "app/watch/PrometheusText.h"
#include "app/watch/StatusDocument.h"
#include "text/UTF8.h"

namespace halvern::app::watch {

namespace {

constexpr std::string_view kTextType = "text/plain; charset=utf-8";
constexpr std::string_view kJsonType = "application/json";
constexpr std::string_view kHtmlType = "text/html; charset=utf-8";
constexpr std::string_view kAllowed = "GET, HEAD";

platform::HttpAnswer Text(int status, std::string body, std::string_view type = kTextType) {
  platform::HttpAnswer answer;
  answer.status = status;
  answer.content_type = std::string(type);
  answer.body = std::move(body);
  return answer;
}

platform::HttpAnswer Ready(const LinkWatch& link) {
  if (link.Ready()) return Text(200, "ok\n");
  return Text(503, CodePageToUtf8(link.NotReadyReason()) + "\n");
}

}  // namespace

platform::HttpAnswer StatusAnswer(std::string_view method, std::string_view path,
                                  const BridgeMetrics& metrics, const LinkWatch& link,
                                  const PageSource& page) {
  const bool people = path == "/" && page;
  if (!people && path != "/ready" && path != "/metrics" && path != "/status") {
    return Text(404, page ? "no such page; try /, /ready, /metrics or /status\n"
                          : "no such page; try /ready, /metrics or /status\n");
  }
  if (method != "GET" && method != "HEAD") {
    platform::HttpAnswer answer = Text(405, "only GET and HEAD\n");
    answer.allow = std::string(kAllowed);
    return answer;
  }
  if (people) return Text(200, page(), kHtmlType);
  if (path == "/ready") return Ready(link);
  if (path == "/metrics") return Text(200, PrometheusText(metrics.Read()), kPrometheusContentType);
  const bool ready = link.Ready();
  return Text(200, StatusDocument(ready, ready ? "" : link.NotReadyReason(), metrics.Read()),
              kJsonType);
}

StatusEndpoint::StatusEndpoint(const ListenAddress& where, const BridgeMetrics& metrics,
                               const LinkWatch& link, PageSource page)
    : server_(where.host, where.port,
              [&metrics, &link, page = std::move(page)](std::string_view method, std::string_view path) {
                return StatusAnswer(method, path, metrics, link, page);
              }) {}

}  // namespace halvern::app::watch
