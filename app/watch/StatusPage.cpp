#include "app/watch/StatusPage.h"

#include <charconv>
#include <ctime>
#include <string_view>

#include "app/watch/HtmlText.h"
#include "base/UtcCalendar.h"

namespace halvern::app::watch {

namespace {

using std::chrono::system_clock;

// Longest texts shown whole, in bytes of the code page; longer ones are cut
// and end in "...". They keep a page of 100 devices small.
constexpr size_t kMaxNameShown = 48;
constexpr size_t kMaxUrlShown = 80;
constexpr size_t kMaxErrorShown = 120;

constexpr std::string_view kNothing = "\xE2\x80\x94";  // an em dash, UTF-8

// The page's look: one table that turns into a block per device on narrow
// screens, where each cell is labelled by its column's name (kept in the
// style, not repeated in every row). The narrow screens' block is left open:
// NarrowLabels adds those labels and closes it.
constexpr std::string_view kStyle = R"(
:root{color-scheme:light dark;--ok:#1a7f37;--bad:#b42318;--dim:#667085;--line:#d0d5dd}
*{box-sizing:border-box}
body{font:16px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;margin:0 auto;padding:1rem;max-width:90rem}
h1{font-size:1.5rem;margin:0 0 1rem;display:flex;align-items:center;gap:.6rem}
h2{font-size:1.15rem;margin:1.6rem 0 .5rem}
small,.en{color:var(--dim);font-weight:normal;font-size:.8em}
.dot{display:inline-block;width:.8em;height:.8em;border-radius:50%;background:var(--bad)}
.on .dot{background:var(--ok)}
.state{padding:.1em .7em;border-radius:1em;color:#fff;background:var(--bad);font-size:1rem}
.state .dot,.on .state .dot{background:#fff;width:.6em;height:.6em}
.on .state{background:var(--ok)}
dl{display:grid;grid-template-columns:max-content 1fr;gap:.3rem 1rem;margin:0}
dt{font-weight:600}
dd{margin:0;overflow-wrap:anywhere}
.err{color:var(--bad)}
table{border-collapse:collapse;width:100%}
th,td{padding:.45rem .5rem;border-bottom:1px solid var(--line);text-align:left;vertical-align:top}
th{font-size:.9rem}
th small{display:block}
td{overflow-wrap:anywhere}
td:first-child{min-width:9rem}
td:nth-child(2){min-width:12rem}
td:nth-child(11){min-width:10rem}
.wide{overflow-x:auto}
td:empty::after{content:"\2014";color:var(--dim)}
td:nth-child(5),td:nth-child(6),td:nth-child(8),td:nth-child(9),td:nth-child(10){text-align:right;white-space:nowrap}
td:nth-child(7){white-space:nowrap}
td:nth-child(11){color:var(--bad)}
tr.bad td:first-child{border-left:4px solid var(--bad)}
footer{margin-top:1.5rem;color:var(--dim);font-size:.85rem}
@media (max-width:760px){
body{font-size:17px;padding:.75rem}
dl{grid-template-columns:minmax(0,42%) 1fr;gap:.5rem .75rem}
thead{display:none}
table,tbody,tr,td{display:block;width:100%}
tr{border:1px solid var(--line);border-radius:.5rem;margin:0 0 .8rem;padding:.3rem .7rem}
tr.bad{border-left:6px solid var(--bad)}
tr.bad td:first-child{border-left:0}
td,td:nth-child(n){display:grid;grid-template-columns:minmax(0,42%) 1fr;gap:.75rem;text-align:left;border:0;padding:.2rem 0;white-space:normal;overflow-wrap:anywhere;min-width:0}
td:first-child{font-size:1.1rem;font-weight:600;display:block;padding:.3rem 0}
td::before{color:var(--dim);font-size:.85rem;font-weight:normal;padding-top:.15rem}
)";

// The devices' columns: Portuguese, then English.
struct Column {
  std::string_view pt, en;
};
constexpr Column kColumns[] = {
    {"Dispositivo", "Device"},
    {"Endere\xC3\xA7o", "Base URL"},
    {"Confian\u00e7a", "Trust"},
    {"Keep-alive", "Keep-alive"},
    {"Pedidos", "Requests"},
    {"Erros", "Errors"},
    {"\xC3\x9Altima resposta (UTC)", "Last status"},
    {"Mediana", "Median"},
    {"Mais lenta", "Slowest"},
    {"Na fila", "Waiting"},
    {"\xC3\x9Altimo erro", "Last error"},
};

// The labels of the stacked cells on narrow screens ("Pedidos / Requests"),
// and the end of kStyle's block for them.
std::string NarrowLabels() {
  std::string css;
  for (size_t i = 1; i < std::size(kColumns); ++i) {
    const Column& column = kColumns[i];
    css +=
        "td:nth-child(" + std::to_string(i + 1) + ")::before{content:\"" + std::string(column.pt);
    if (column.en != column.pt) css += " / " + std::string(column.en);
    css += "\"}\n";
  }
  return css + "}\n";
}

// `text` (code page) cut to `limit` bytes, then escaped.
std::string Cut(std::string_view text, size_t limit) {
  if (text.size() <= limit) return HtmlText(text);
  return HtmlText(text.substr(0, limit)) + "\xE2\x80\xA6";  // an ellipsis
}

// The same, or a dash for nothing.
std::string Shown(std::string_view text, size_t limit) {
  return text.empty() ? std::string(kNothing) : Cut(text, limit);
}

std::string TwoDigits(int n) {
  return std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10);
}

// "20:31:52", with the date before it when it is not `now`'s day; UTC.
std::string ClockTime(system_clock::time_point at, system_clock::time_point now) {
  const std::tm when = UtcCalendar(at);
  const std::tm now_tm = UtcCalendar(now);
  std::string text;
  if (when.tm_yday != now_tm.tm_yday || when.tm_year != now_tm.tm_year) {
    text = std::to_string(when.tm_year + 1900) + "-" + TwoDigits(when.tm_mon + 1) + "-" +
           TwoDigits(when.tm_mday) + " ";
  }
  return text + TwoDigits(when.tm_hour) + ":" + TwoDigits(when.tm_min) + ":" +
         TwoDigits(when.tm_sec);
}

constexpr std::string_view kZone = " UTC";

// A span of time for people: "42 s", "5 min", "3 h 12 min", "2 d 4 h".
std::string Span(std::chrono::seconds span) {
  const int64_t s = std::max<int64_t>(span.count(), 0);
  if (s < 120) return std::to_string(s) + " s";
  if (s < 3600) return std::to_string(s / 60) + " min";
  if (s < 86400) return std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min";
  return std::to_string(s / 86400) + " d " + std::to_string(s % 86400 / 3600) + " h";
}

// "20:31:52 UTC (42 s)": a moment with its distance from now, either way.
std::string Moment(system_clock::time_point at, system_clock::time_point now) {
  const auto distance =
      std::chrono::duration_cast<std::chrono::seconds>(at > now ? at - now : now - at);
  return ClockTime(at, now) + std::string(kZone) + " <small>(" + Span(distance) + ")</small>";
}

// An exchange's time: "12 ms", "1.5 s".
std::string Duration(std::chrono::nanoseconds took) {
  const double ms = static_cast<double>(took.count()) / 1e6;
  char text[32];
  const bool seconds = ms >= 1000;
  const auto end = std::to_chars(text, text + sizeof text, seconds ? ms / 1000 : ms,
                                 std::chars_format::fixed, seconds || ms < 10 ? 1 : 0)
                       .ptr;
  return std::string(text, end) + (seconds ? " s" : " ms");
}

std::string Bytes(uint64_t bytes) {
  char text[32];
  const auto end =
      std::to_chars(text, text + sizeof text, static_cast<double>(bytes) / (1024.0 * 1024.0),
                    std::chars_format::fixed, 1)
          .ptr;
  return std::string(text, end) + " MiB";
}

// A label of the facts' lists: "<dt>Desde <span class=en>Since</span></dt><dd>".
void AppendTerm(std::string& out, std::string_view pt, std::string_view en) {
  out += "<dt>";
  out += pt;
  if (en != pt) {
    out += " <span class=en>";
    out += en;
    out += "</span>";
  }
  out += "</dt><dd>";
}

void AppendFact(std::string& out, std::string_view pt, std::string_view en, std::string_view html,
                bool error = false) {
  AppendTerm(out, pt, en);
  if (error) out += "<span class=err>";
  out += html;
  if (error) out += "</span>";
  out += "</dd>\n";
}

void AppendLink(std::string& out, const PageFacts& facts) {
  const LinkState& link = facts.link;
  out += "<section><h2>Servidor <small>Server</small></h2>\n<dl>\n";
  AppendFact(out, "Liga\xC3\xA7\xC3\xA3o", "Link",
             std::string("<span class=\"") + (link.up ? "on" : "off") +
                 "\"><span class=dot></span> " + (link.up ? "on" : "off") + "</span>");
  AppendFact(out, "Desde", "Since", Moment(link.since, facts.now));
  AppendFact(out, "Servidor", "Server",
             Shown(link.server.empty() ? facts.server_address : link.server, kMaxUrlShown));
  std::string error = Shown(link.last_error, kMaxErrorShown);
  if (link.last_error_at) {
    error +=
        " <small>" + ClockTime(*link.last_error_at, facts.now) + std::string(kZone) + "</small>";
  }
  AppendFact(out, "\xC3\x9Altimo erro", "Last error", error, !link.last_error.empty());
  AppendFact(out, "Pr\xC3\xB3xima tentativa", "Next attempt",
             !link.up && link.next_attempt && *link.next_attempt > facts.now
                 ? Moment(*link.next_attempt, facts.now)
                 : std::string(kNothing));
  out += "</dl></section>\n";
}

// A device's row is kept small: cells without their end tags (HTML closes
// them), empty cells dashed by the style, numbers aligned and errors
// coloured by column.
void AppendCell(std::string& out, std::string_view html) {
  out += "<td>";
  out += html;
}

std::string Optional(const std::optional<std::chrono::nanoseconds>& took) {
  return took ? Duration(*took) : std::string();
}

void AppendDevice(std::string& out, const DeviceState& device, system_clock::time_point now) {
  out += device.last_status >= 400 ? "<tr class=bad>" : "<tr>";
  AppendCell(out, Cut(device.facts.name, kMaxNameShown));
  AppendCell(out, Cut(device.facts.base_url, kMaxUrlShown));
  AppendCell(out, Cut(device.facts.trust, kMaxNameShown));
  AppendCell(out, Cut(device.facts.keep_alive, kMaxNameShown));
  AppendCell(out, std::to_string(device.requests));
  AppendCell(out, std::to_string(device.errors));
  AppendCell(out, device.last_at ? std::to_string(device.last_status) + " \xC2\xB7 " +
                                       ClockTime(*device.last_at, now)
                                 : std::string());
  AppendCell(out, Optional(device.median));
  AppendCell(out, Optional(device.slowest));
  AppendCell(out, std::to_string(device.waiting));
  AppendCell(out, Cut(device.last_error, kMaxErrorShown));
  out += "</tr>\n";
}

void AppendDevices(std::string& out, const PageFacts& facts) {
  out += "<section><h2>Dispositivos <small>Devices (" + std::to_string(facts.devices.size()) +
         ")</small></h2>\n<div class=wide><table><thead><tr>";
  for (const Column& column : kColumns) {
    out += "<th>";
    out += column.pt;
    if (column.en != column.pt) {
      out += "<small>";
      out += column.en;
      out += "</small>";
    }
    out += "</th>";
  }
  out += "</tr></thead>\n<tbody>\n";
  for (const DeviceState& device : facts.devices) AppendDevice(out, device, facts.now);
  out += "</tbody></table></div></section>\n";
}

void AppendProgram(std::string& out, const PageFacts& facts) {
  const ProgramFacts& program = facts.program;
  out += "<section><h2>Programa <small>Program</small></h2>\n<dl>\n";
  std::string version;
  AppendHtmlTextUtf8(version, program.version);
  AppendFact(out, "Vers\xC3\xA3o", "Version", version);
  AppendFact(out, "Em execu\xC3\xA7\xC3\xA3o h\xC3\xA1", "Uptime",
             Span(std::chrono::duration_cast<std::chrono::seconds>(facts.now - program.started)));
  std::string path;
  AppendHtmlTextUtf8(path, program.settings_path);
  AppendFact(out, "Configura\u00e7\u00f5es", "Settings",
             path.empty() ? std::string(kNothing) : path);
  AppendFact(out, "Mem\xC3\xB3ria", "Memory",
             program.memory_bytes ? Bytes(*program.memory_bytes) : std::string(kNothing));
  out += "</dl></section>\n";
}

}  // namespace

std::string StatusPageHtml(const PageFacts& facts) {
  std::string out;
  out.reserve(8192 + facts.devices.size() * 320);
  const std::string_view state = facts.link.up ? "on" : "off";
  out +=
      "<!DOCTYPE html>\n<html lang=pt><head><meta charset=utf-8>\n"
      "<meta http-equiv=refresh content=" +
      std::to_string(kPageRefreshSeconds) +
      ">\n"
      "<meta http-equiv=Content-Security-Policy content=\"default-src 'none'; "
      "style-src 'unsafe-inline'\">\n"
      "<meta name=viewport content=\"width=device-width,initial-scale=1\">\n"
      "<title>Halvern \xE2\x80\x94 ";
  out += state;
  out += "</title>\n<style>";
  out += kStyle;
  out += NarrowLabels();
  out += "</style></head>\n<body>\n<h1 class=";
  out += state;
  out += ">Halvern <span class=state><span class=dot></span> ";
  out += state;
  out += "</span></h1>\n";
  AppendLink(out, facts);
  AppendDevices(out, facts);
  AppendProgram(out, facts);
  out += "<footer>Atualiza a cada " + std::to_string(kPageRefreshSeconds) +
         " s <span class=en>Refreshes every " + std::to_string(kPageRefreshSeconds) +
         " s</span> \xC2\xB7 " + ClockTime(facts.now, facts.now) + std::string(kZone) +
         "</footer>\n</body></html>\n";
  return out;
}

}  // namespace halvern::app::watch
