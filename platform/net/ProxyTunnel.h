#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/net/IOHandler.h"
#include "platform/net/PlainIOHandler.h"

namespace halvern::platform {

// A proxy setting that cannot be used: not an http:// URL, no host, a bad
// port. The message never repeats the setting's user name or password.
class EProxySetting : public Exception {
 public:
  using Exception::Exception;
};

// An HTTP proxy as its URL names it: [http://][user[:password]@]host[:port].
// The port is 1080 when the URL names none (as for curl and its kin); user
// name and password are percent-decoded.
struct ProxyServer {
  static constexpr uint16_t kDefaultPort = 1080;

  std::string host;  // an IPv6 literal keeps its brackets
  uint16_t port = kDefaultPort;
  std::string user;
  std::string password;

  // Raises EProxySetting for anything but an http:// URL with a host.
  static ProxyServer Parse(std::string_view url);
  // "host:port", for messages: never the credentials.
  std::string Peer() const;
};

// Looks an environment variable up; null when it is not set.
using EnvironmentLookup = std::function<const char*(const char* name)>;

// The proxy URL for a connection to `host` (a secure one for wss), or "" for
// none: `configured` when it is set; else https_proxy / HTTPS_PROXY for a
// secure connection, http_proxy / HTTP_PROXY for a plain one, unless no_proxy
// / NO_PROXY names the host. A no_proxy entry is "*" (every host), a host
// name that matches itself and its subdomains (a leading "." is the same), or
// an address; a ":port" after an entry is ignored. Case does not count.
std::string ProxyFor(std::string_view configured, bool secure, std::string_view host,
                     const EnvironmentLookup& environment);

// The I/O handler of a connection through an HTTP proxy: the transport
// connects to the proxy, and Attach asks it for a tunnel to the target with
// CONNECT (RFC 9110, section 9.3.6), sending the proxy URL's user name and
// password as Basic proxy authorization. Once the proxy answers 2xx, the
// inner handler (TLS for wss, or a plain one) takes the socket over, with the
// target's host name for its certificate check. A refusal raises
// ETransportError with the proxy's status line (made fit to show); the
// credentials never appear in a message.
//
// Threads: Configure and Attach belong to the connecting thread while no
// connection is open (the transport attaches only then); afterwards Receive
// and Send may run on different threads, as for any handler. Configure
// affects the next Attach only, so a handler may be set up for the next
// connection while the previous one is still being released.
class ProxyTunnel : public IOHandler {
 public:
  // Longest proxy answer (status line and headers) accepted.
  static constexpr size_t kMaxAnswerBytes = 16 * 1024;

  // The next Attach tunnels to target_host:target_port through `proxy`, then
  // hands over to `inner` (not owned; null means a plain handler of this
  // tunnel's own). `inner` must stay alive while the connection is open.
  void Configure(ProxyServer proxy, std::string target_host, uint16_t target_port,
                 IOHandler* inner);

  void Attach(NativeSocket socket, const std::string& host, uint16_t port, int deadline_ms) override;
  size_t Receive(void* buffer, size_t size, int timeout_ms) override;
  void Send(const void* buffer, size_t size) override;
  void CloseGracefully() override;
  void Detach() override;
  bool IsSecure() const override;

 private:
  IOHandler& Attached() const;

  ProxyServer proxy_;
  std::string target_host_;
  uint16_t target_port_ = 0;
  IOHandler* inner_ = nullptr;
  PlainIOHandler plain_;
  IOHandler* attached_ = nullptr;  // the inner handler of the open connection
};

}  // namespace halvern::platform
