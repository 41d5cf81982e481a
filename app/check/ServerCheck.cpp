/*
 * Tries the bridge's server link stage by stage and reports what each one gave, from the URL to
 * the closing of the link. CheckServer drives a client owned by the caller: the OnConnected
 * callback reports the connection while Connect is still running, and ReportFailedAttempt works
 * out from the state left behind how far a failed try got. The callback and the catch block share
 * opened, start and the local TLS handler, so the client must let go of callback and handler
 * before CheckServer returns.
 */
#include "app/check/ServerCheck.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "base/Clock.h"
#include "base/Exception.h"
#include "base/PeerText.h"
#include "base/UtcCalendar.h"
#include "platform/http/DeviceCredentials.h"
#include "platform/net/AddressLookup.h"
#include "platform/net/ProxyTunnel.h"
#include "platform/net/TlsIOHandler.h"
#include "text/IntegerText.h"

namespace halvern::app::check {

namespace {

constexpr std::string_view kMaskedToken = "Authorization: Bearer ***";

std::string Elapsed(int64_t since_ms) {
  return std::to_string(NowMs() - since_ms) + " ms";
}

// The host and port the transport connects to: the proxy's, or the server's.
struct Endpoint {
  std::string host;
  uint16_t port = 0;
};

// With a proxy set, the lookup and connect items speak of the proxy's host and port, because the
// server is then reached only through the tunnel.
Endpoint EndpointOf(const TSimpleWebSocketClient& client, const std::string& url) {
  if (!client.ProxyURL.empty()) {
    const platform::ProxyServer proxy = platform::ProxyServer::Parse(client.ProxyURL);
    return {proxy.host, proxy.port};
  }
  const TSimpleWebSocketClient::Server server = TSimpleWebSocketClient::ServerOf(url);
  return {server.host, server.port};
}

void ReportUrl(const CheckedSettings& settings, const TSimpleWebSocketClient& client,
               CheckReport& report) {
  // Only the presence of the token is reported: the text gets the mask, the fact "***" or an empty
  // string.
  const bool token = !settings.link.token.empty();
  report.Add({"url",
              Verdict::kOk,
              settings.url + (token ? " with " + std::string(kMaskedToken) : std::string()),
              {{"url", settings.url}, {"token", token ? std::string("***") : std::string()}}});
  if (!client.ProxyURL.empty()) {
    const std::string proxy = platform::MaskPassword(client.ProxyURL);
    report.Add({"proxy", Verdict::kOk, proxy + " (CONNECT tunnel)", {{"proxy", proxy}}});
  }
}

bool ReportLookup(const Endpoint& endpoint, CheckReport& report) {
  const int64_t start = NowMs();
  try {
    const std::vector<std::string> addresses =
        platform::LookUpAddresses(endpoint.host, endpoint.port, kStepTimeoutMs);
    std::string list;
    for (const std::string& address : addresses) list += (list.empty() ? "" : ", ") + address;
    report.Add({"lookup",
                Verdict::kOk,
                endpoint.host + ": " + list + " (" + Elapsed(start) + ")",
                {{"host", endpoint.host}, {"addresses", list}, {"time_ms", NowMs() - start}}});
    return true;
  } catch (const std::exception& error) {
    report.Add({"lookup",
                Verdict::kFailed,
                MessageOf(error),
                {{"host", endpoint.host}, {"reason", MessageOf(error)}}});
    return false;
  }
}

// "2027-03-01 12:00:00 UTC (in 74 days)"; "(expired 3 days ago)" once past.
std::string ExpiryText(std::chrono::system_clock::time_point expires) {
  const std::tm at = UtcCalendar(expires);
  char date[64];
  // std::tm counts years from 1900 and months from 0, hence the additions: year 127 and month 2
  // print as 2027-03.
  std::snprintf(date, sizeof date, "%04d-%02d-%02d %02d:%02d:%02d UTC", at.tm_year + 1900,
                at.tm_mon + 1, at.tm_mday, at.tm_hour, at.tm_min, at.tm_sec);
  using Days = std::chrono::duration<int64_t, std::ratio<86400>>;
  // Whole days, rounded down: an hour past the expiry reads "expired 1 day ago".
  const int64_t days = std::chrono::floor<Days>(expires - std::chrono::system_clock::now()).count();
  // Takes a count of 0 or more, so past days are negated first. An expiry five hours ahead rounds
  // down to 0 and reads "in 0 days".
  const auto count = [](int64_t n) { return std::to_string(n) + (n == 1 ? " day" : " days"); };
  return std::string(date) +
         (days >= 0 ? " (in " + count(days) + ")" : " (expired " + count(-days) + " ago)");
}

// The TLS step of a wss link: what the server's certificate says and whether
// it is trusted; `failure` is why not ("" when it is). Nothing when the
// handshake got no certificate to show.
void ReportTls(const platform::TlsServerFacts& server, const std::string& failure,
               CheckReport& report) {
  if (server.protocol.empty()) return;
  const std::string subject = PeerCodePageText(server.subject);
  const std::string issuer = PeerCodePageText(server.issuer);
  const std::string expires = server.expires ? ExpiryText(*server.expires) : "unknown";
  std::string text = server.protocol + ", certificate " + subject + ", issued by " + issuer +
                     ", expires " + expires + ": ";
  text += failure.empty() ? "trusted (certificate chain and host name checked)"
                          : "not trusted: " + failure;
  report.Add({"tls",
              failure.empty() ? Verdict::kOk : Verdict::kFailed,
              text,
              {{"protocol", server.protocol},
               {"subject", subject},
               {"issuer", issuer},
               {"expires", expires},
               {"trusted", failure.empty() ? std::string("yes") : std::string("no")},
               {"reason", failure}}});
}

// The answer's status code from its status line ("HTTP/1.1 101 ..."); 0 when none.
int64_t StatusOf(const std::string& status_line) {
  // "HTTP/1.1 101 Switching Protocols" has its first blank at 8, so the three characters from 9
  // give 101. A blank at the very end leaves an empty string, as substr accepts a start equal to
  // the size.
  const size_t blank = status_line.find(' ');
  if (blank == std::string::npos) return 0;
  return TextToInt32(status_line.substr(blank + 1, 3)).value_or(0);
}

// Sorts the failure by how far the attempt got: a refused certificate, no connection, a connection
// without an answer, or an answer that did not open the link. Once opened is set, start counts
// from the connection, because OnConnected has reset it.
void ReportFailedAttempt(const std::exception& error, bool opened, bool secure,
                         const Endpoint& endpoint, const TSimpleWebSocketClient& client,
                         const platform::TlsServerFacts& server, int64_t start,
                         CheckReport& report) {
  std::string reason = MessageOf(error);
  // find_first_not_of gives npos for a text of blanks only; capped at size(), it makes substr
  // yield "" instead of throwing std::out_of_range.
  reason = PeerCodePageText(reason.substr(std::min(reason.find_first_not_of(' '), reason.size())));
  if (!opened && !server.protocol.empty()) {
    // The connection stood; the server's certificate was refused. The
    // reason is told without the transport's "TLS handshake with ... failed".
    const std::string peer = endpoint.host + ":" + std::to_string(endpoint.port);
    report.Add({"connect", Verdict::kOk, peer, {{"peer", peer}, {"tls", std::string("yes")}}});
    constexpr std::string_view kFailed = " failed: ";
    // "... failed: expired" keeps "expired"; a reason without that phrase is passed on whole.
    const size_t cause = reason.find(kFailed);
    ReportTls(server, cause == std::string::npos ? reason : reason.substr(cause + kFailed.size()),
              report);
    return;
  }
  if (!opened) {
    report.Add({"connect",
                Verdict::kFailed,
                reason,
                {{"peer", endpoint.host + ":" + std::to_string(endpoint.port)},
                 {"tls", secure ? std::string("yes") : std::string("no")},
                 {"reason", reason}}});
    return;
  }
  // The headers tell a silent server from one that answered, and front() below needs at least one.
  if (client.ResponseHeaders().empty()) {
    report.Add({"handshake", Verdict::kFailed, "no answer: " + reason, {{"reason", reason}}});
    return;
  }
  const std::string status_line = PeerCodePageText(client.ResponseHeaders().front());
  report.Add(
      {"handshake",
       Verdict::kFailed,
       status_line + ": " + reason + " (" + Elapsed(start) + ")",
       {{"status_line", status_line}, {"status", StatusOf(status_line)}, {"reason", reason}}});
}

}  // namespace

bool CheckServer(const CheckedSettings& settings, TSimpleWebSocketClient& client,
                 CheckReport& report) {
  report.BeginStep(CheckStep::kServer);
  // Comes after BeginStep so that the skipped item lands in the server step.
  if (!settings.usable) {
    report.Add(
        {"link", Verdict::kSkipped, "the settings name no server the bridge would reach", {}});
    return false;
  }
  ReportUrl(settings, client, report);
  const Endpoint endpoint = EndpointOf(client, settings.url);
  if (!ReportLookup(endpoint, report)) return false;

  const bool secure = TSimpleWebSocketClient::ServerOf(settings.url).secure;
  // The check's own TLS handler, set up as the client's would be, so that
  // what the handshake saw can be shown.
  platform::TlsIOHandler tls;
  tls.CAFile = client.CAFile;
  // The client is given a pointer to this local object, so both ways out below detach it before
  // tls is destroyed.
  if (secure) client.SetIOHandler(&tls);
  bool opened = false;
  int64_t start = NowMs();
  client.ConnectTimeoutMs = kStepTimeoutMs;
  client.HandshakeTimeoutMs = kStepTimeoutMs;
  // Runs on this thread during Connect, which is why opened and start can be plain locals captured
  // by reference. It is cleared before they go out of scope, as the client lives on.
  client.OnConnected = [&](TSimpleWebSocketClient&) {
    opened = true;
    const std::string peer = endpoint.host + ":" + std::to_string(endpoint.port);
    report.Add({"connect",
                Verdict::kOk,
                peer + " (" + Elapsed(start) + ")",
                {{"peer", peer},
                 {"tls", secure ? std::string("yes") : std::string("no")},
                 {"time_ms", NowMs() - start}}});
    // A wss link that gets this far has passed its certificate check, hence the empty failure.
    if (secure) ReportTls(tls.LastServer(), "", report);
    // Restarts the clock for the handshake: connected after 40 ms and answered at 55 ms, the
    // handshake item says 15 ms.
    start = NowMs();
  };
  try {
    client.Connect(settings.url);
  } catch (const std::exception& error) {
    ReportFailedAttempt(error, opened, secure, endpoint, client, tls.LastServer(), start, report);
    client.SetIOHandler(nullptr);
    client.OnConnected = nullptr;
    return false;
  }
  client.OnConnected = nullptr;
  // Connect throws when the link does not open, so the headers read here belong to an accepted
  // handshake.
  const std::string status_line = PeerCodePageText(client.ResponseHeaders().front());
  report.Add({"handshake",
              Verdict::kOk,
              status_line + " (" + Elapsed(start) + ")",
              {{"status_line", status_line},
               {"status", StatusOf(status_line)},
               {"time_ms", NowMs() - start}}});
  // The close of a wss link still has to travel through tls, so the handler is detached only
  // afterwards.
  client.Close(websocket::detail::kCloseNormal);
  client.SetIOHandler(nullptr);
  report.Add({"close",
              Verdict::kOk,
              "closed at once with 1000 (normal closure)",
              {{"status", int64_t{1000}}}});
  return true;
}

}  // namespace halvern::app::check
