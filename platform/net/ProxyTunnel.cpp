#include "platform/net/ProxyTunnel.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "base/Format.h"
#include "base/PeerText.h"
#include "platform/crypto/Crypto.h"
#include "platform/net/IpAddress.h"
#include "platform/net/URI.h"
#include "platform/net/detail/Socket.h"
#include "platform/net/detail/SocketWait.h"
#include "text/IntegerText.h"
#include "text/Trim.h"

namespace halvern::platform {

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

uint16_t ProxyPort(std::string_view text) {
  const auto refused = [&] {
    return EProxySetting(
        Format("The proxy's port \"%s\" is not a number from 1 to 65535", {PeerText(text, 16)}));
  };
  const std::optional<uint16_t> port = ServerPortNumber(text);
  if (!port) throw refused();
  return *port;
}

// "host" or "host:port" of an authority without user information.
void SplitHostAndPort(std::string_view authority, ProxyServer& proxy) {
  const size_t bracket = authority.rfind(']');
  size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && bracket != std::string_view::npos && colon < bracket) {
    colon = std::string_view::npos;
  }
  proxy.host = std::string(authority.substr(0, colon));
  if (colon != std::string_view::npos) proxy.port = ProxyPort(authority.substr(colon + 1));
  if (proxy.host.empty()) throw EProxySetting("The proxy setting names no host");
  for (const char c : proxy.host) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F || c == '@' || c == '%') {
      throw EProxySetting("The proxy's host name holds a character that no host name has");
    }
  }
}

// Whether a no_proxy list names `host` (see ProxyFor).
bool Bypassed(std::string_view no_proxy, std::string_view host) {
  const std::string name = Lower(Unbracketed(host));
  size_t start = 0;
  while (start <= no_proxy.size()) {
    const size_t comma = std::min(no_proxy.find(',', start), no_proxy.size());
    std::string_view entry = TrimBlanks(no_proxy.substr(start, comma - start));
    start = comma + 1;
    if (entry == "*") return true;
    if (!entry.empty() && entry.front() == '[') {
      entry = entry.substr(1, entry.find(']') - 1);
    } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
      entry = entry.substr(0, entry.find(':'));
    }
    while (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
    if (entry.empty()) continue;
    const std::string wanted = Lower(entry);
    if (name == wanted) return true;
    if (name.size() > wanted.size() && name.ends_with(wanted) &&
        name[name.size() - wanted.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

// The first of the variables that is set and not empty; "" when none is.
std::string FirstSet(const EnvironmentLookup& environment, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = environment(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

void SendAll(NativeSocket socket, std::string_view bytes, int64_t deadline,
             const std::string& peer) {
  while (!bytes.empty()) {
    const detail::Transfer sent = detail::SendSome(socket, bytes.data(), bytes.size(), deadline);
    if (sent.outcome == detail::Transfer::Outcome::kFailed) {
      throw ETransportError(
          Format("Writing to the proxy %s failed: %s", {peer, detail::ErrorText(sent.error)}));
    }
    if (sent.outcome != detail::Transfer::Outcome::kDone) {
      throw ETransportError(Format("The proxy %s took no request in time", {peer}));
    }
    bytes.remove_prefix(sent.bytes);
  }
}

// Where the answer's header ends in `answer` (just after its empty line),
// searching from `from`; npos when it has not ended yet.
size_t HeaderEnd(const std::string& answer, size_t from) {
  for (size_t lf = answer.find('\n', from); lf != std::string::npos;
       lf = answer.find('\n', lf + 1)) {
    if (lf + 1 < answer.size() && answer[lf + 1] == '\n') return lf + 2;
    if (lf + 2 < answer.size() && answer[lf + 1] == '\r' && answer[lf + 2] == '\n') return lf + 3;
  }
  return std::string::npos;
}

// Reads the proxy's answer up to and including its empty line, and not a byte
// further: what follows belongs to the tunnel. Bytes are first peeked at, and
// only those up to the end of the header are taken.
std::string ReadAnswer(NativeSocket socket, int64_t deadline, const std::string& peer) {
  using Outcome = detail::Transfer::Outcome;
  std::string answer;
  char buffer[2048];
  for (;;) {
    const detail::Transfer seen = detail::ReceiveSome(socket, buffer, sizeof buffer, deadline, true);
    if (seen.outcome == Outcome::kTimedOut) {
      throw ETransportError(Format("The proxy %s did not answer in time", {peer}));
    }
    if (seen.outcome == Outcome::kFailed) {
      throw ETransportError(
          Format("Reading from the proxy %s failed: %s", {peer, detail::ErrorText(seen.error)}));
    }
    if (seen.outcome == Outcome::kEnded) {
      throw ETransportError(Format("The proxy %s closed the connection", {peer}));
    }
    const size_t before = answer.size();
    answer.append(buffer, seen.bytes);
    const size_t end = HeaderEnd(answer, before >= 2 ? before - 2 : 0);
    const size_t take = end == std::string::npos ? seen.bytes : end - before;
    const detail::Transfer taken = detail::ReceiveSome(socket, buffer, take, deadline);
    if (taken.outcome != Outcome::kDone || taken.bytes != take) {
      throw ETransportError(Format("Reading from the proxy %s failed", {peer}));
    }
    if (end != std::string::npos) {
      answer.resize(end);
      return answer;
    }
    if (answer.size() > ProxyTunnel::kMaxAnswerBytes) {
      throw ETransportError(Format("The proxy %s sent an answer longer than %d bytes",
                                   {peer, static_cast<int64_t>(ProxyTunnel::kMaxAnswerBytes)}));
    }
  }
}

// True for a status line "HTTP/1.x 2xx ...".
bool IsSuccess(std::string_view status_line) {
  const size_t blank = status_line.find(' ');
  if (!status_line.starts_with("HTTP/") || blank == std::string_view::npos ||
      blank + 3 >= status_line.size()) {
    return false;
  }
  const std::string_view code = status_line.substr(blank + 1, 3);
  return code[0] == '2' && std::isdigit(static_cast<unsigned char>(code[1])) &&
         std::isdigit(static_cast<unsigned char>(code[2]));
}

}  // namespace

ProxyServer ProxyServer::Parse(std::string_view url) {
  std::string_view rest = TrimBlanks(url);
  const size_t scheme_end = rest.find("://");
  if (scheme_end != std::string_view::npos) {
    if (Lower(rest.substr(0, scheme_end)) != "http") {
      throw EProxySetting(Format("The proxy's scheme \"%s\" is not supported: give an http:// URL",
                                 {PeerText(rest.substr(0, scheme_end), 16)}));
    }
    rest.remove_prefix(scheme_end + 3);
  }
  std::string_view authority = rest.substr(0, rest.find('/'));
  ProxyServer proxy;
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view user_info = authority.substr(0, at);
    const size_t colon = user_info.find(':');
    proxy.user = DecodePercent(user_info.substr(0, colon));
    if (colon != std::string_view::npos) proxy.password = DecodePercent(user_info.substr(colon + 1));
    authority.remove_prefix(at + 1);
  }
  SplitHostAndPort(authority, proxy);
  return proxy;
}

std::string ProxyServer::Peer() const {
  return host + ":" + std::to_string(port);
}

std::string ProxyFor(std::string_view configured, bool secure, std::string_view host,
                     const EnvironmentLookup& environment) {
  if (!TrimBlanks(configured).empty()) return std::string(TrimBlanks(configured));
  const std::string proxy = secure ? FirstSet(environment, {"https_proxy", "HTTPS_PROXY"})
                                   : FirstSet(environment, {"http_proxy", "HTTP_PROXY"});
  if (proxy.empty()) return "";
  if (Bypassed(FirstSet(environment, {"no_proxy", "NO_PROXY"}), host)) return "";
  return proxy;
}

void ProxyTunnel::Configure(ProxyServer proxy, std::string target_host, uint16_t target_port,
                            IOHandler* inner) {
  proxy_ = std::move(proxy);
  target_host_ = std::move(target_host);
  target_port_ = target_port;
  inner_ = inner;
}

void ProxyTunnel::Attach(NativeSocket socket, const std::string&, uint16_t, int deadline_ms) {
  const int64_t deadline = detail::DeadlineAfter(deadline_ms);
  const std::string target = target_host_ + ":" + std::to_string(target_port_);
  const std::string peer = proxy_.Peer();
  std::string request = Format("CONNECT %s HTTP/1.1\r\nHost: %s\r\n", {target, target});
  if (!proxy_.user.empty() || !proxy_.password.empty()) {
    request += "Proxy-Authorization: Basic " + EncodeBase64(proxy_.user + ":" + proxy_.password) +
               "\r\n";
  }
  request += "\r\n";
  SendAll(socket, request, deadline, peer);
  const std::string answer = ReadAnswer(socket, deadline, peer);
  std::string_view status_line(answer);
  status_line = status_line.substr(0, status_line.find('\n'));
  if (status_line.ends_with('\r')) status_line.remove_suffix(1);
  if (!IsSuccess(status_line)) {
    throw ETransportError(Format("The proxy %s refused the tunnel to %s: %s",
                                 {peer, target, PeerText(status_line)}));
  }
  IOHandler& inner = inner_ != nullptr ? *inner_ : plain_;
  const int64_t left = deadline == detail::kNoDeadline ? -1 : deadline - detail::NowMs();
  inner.Attach(socket, target_host_, target_port_, static_cast<int>(std::max<int64_t>(left, 0)));
  attached_ = &inner;
}

IOHandler& ProxyTunnel::Attached() const {
  if (attached_ == nullptr) throw ETransportError("No tunnel through the proxy is open");
  return *attached_;
}

size_t ProxyTunnel::Receive(void* buffer, size_t size, int timeout_ms) {
  return Attached().Receive(buffer, size, timeout_ms);
}

void ProxyTunnel::Send(const void* buffer, size_t size) {
  Attached().Send(buffer, size);
}

void ProxyTunnel::CloseGracefully() {
  if (attached_ != nullptr) attached_->CloseGracefully();
}

void ProxyTunnel::Detach() {
  if (attached_ != nullptr) attached_->Detach();
  attached_ = nullptr;
}

bool ProxyTunnel::IsSecure() const {
  if (attached_ != nullptr) return attached_->IsSecure();
  return inner_ != nullptr && inner_->IsSecure();
}

}  // namespace halvern::platform
