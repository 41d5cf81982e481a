#include "platform/net/win/CertificateProbe.h"

#include <chrono>

#include "platform/net/TcpTransport.h"

namespace halvern::platform::detail {
namespace {

// The transport's handler for a probe: the handshake on attaching, which
// keeps the certificate; the connection carries nothing else.
class ProbeHandler final : public IOHandler {
 public:
  void Attach(NativeSocket socket, const std::string& host, uint16_t port,
              int deadline_ms) override {
    attached_ = true;
    certificate_ = PresentedCertificate(socket, host, port, deadline_ms);
  }
  size_t Receive(void*, size_t, int) override { throw ETransportError("a probe reads nothing"); }
  void Send(const void*, size_t) override { throw ETransportError("a probe sends nothing"); }
  void CloseGracefully() override {}
  void Detach() override {}
  bool IsSecure() const override { return true; }

  bool Attached() const { return attached_; }
  CertContext TakeCertificate() { return std::move(certificate_); }

 private:
  bool attached_ = false;
  CertContext certificate_;
};

}  // namespace

CertContext ProbeServerCertificate(const std::string& host, uint16_t port, int timeout_ms,
                                   StopToken stop) {
  ProbeHandler handler;
  TcpTransport transport;
  transport.host = host;
  transport.port = port;
  transport.connect_timeout_ms = timeout_ms;
  transport.lookup_timeout_ms = timeout_ms;
  transport.SetIOHandler(&handler);
  const auto start = std::chrono::steady_clock::now();
  try {
    transport.Connect(stop);
  } catch (const ETransportError& error) {
    using Stage = EProbeFailed::Stage;
    const bool late = std::chrono::steady_clock::now() - start >=
                      std::chrono::milliseconds(timeout_ms);
    const Stage stage = stop.StopRequested() ? Stage::kStopped
                        : late               ? Stage::kTimedOut
                        : handler.Attached() ? Stage::kHandshake
                                             : Stage::kConnect;
    throw EProbeFailed(error.Message(), stage);
  }
  transport.Disconnect();
  return handler.TakeCertificate();
}

}  // namespace halvern::platform::detail
