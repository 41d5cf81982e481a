#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/net/IOHandler.h"

namespace halvern::platform {

namespace detail {
class TlsSession;
}

// What a handshake showed of the server, for people who diagnose a link: as
// far as the handshake got, so also when the certificate was refused.
struct TlsServerFacts {
  std::string protocol;  // "TLSv1.3"; "" when the server sent no certificate
  std::string subject;   // of the server's own certificate, as "CN=...,O=..."
  std::string issuer;
  std::optional<std::chrono::system_clock::time_point> expires;  // its notAfter
};

// TLS as the transport's I/O handler: over OpenSSL on Linux, over Schannel
// on Windows (the session under it, detail/TlsSession.h). It verifies the server's certificate
// chain against the trusted roots (the system's, and CAFile's when set; on
// Linux OpenSSL's default paths also honour SSL_CERT_FILE and SSL_CERT_DIR,
// on Windows the system's are the Windows certificate store's) and the
// certificate's name against the host, and fails the connection when either
// check fails. There is no way to switch either off.
class TlsIOHandler : public IOHandler {
 public:
  enum class Mode { kClient };
  // Protocol versions the handler may offer. Only TLS 1.2 and 1.3 exist here:
  // the older versions are deprecated and unsafe.
  enum SSLVersion : uint8_t { kTLSv1_2 = 1 << 0, kTLSv1_3 = 1 << 1 };

  TlsIOHandler();
  ~TlsIOHandler() override;

  Mode mode = Mode::kClient;
  uint8_t SSLVersions = kTLSv1_2 | kTLSv1_3;
  // A PEM file of roots trusted besides the system's (a private CA); empty for none.
  std::string CAFile;

  void Attach(NativeSocket socket, const std::string& host, uint16_t port, int deadline_ms) override;
  size_t Receive(void* buffer, size_t size, int timeout_ms) override;
  void Send(const void* buffer, size_t size) override;
  void CloseGracefully() override;
  void Detach() override;
  bool IsSecure() const override { return true; }

  // What the last Attach's handshake showed, whether or not it succeeded.
  const TlsServerFacts& LastServer() const { return last_server_; }

 private:
  std::unique_ptr<detail::TlsSession> session_;
  TlsServerFacts last_server_;
};

}  // namespace halvern::platform
