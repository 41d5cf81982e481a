#pragma once

// The certificate check of the Windows device HTTP client
// (win/HttpClient.cpp): a device of the system's store is WinHTTP's own to
// check; pins and a ca file are ours, on a connection of our own before
// WinHTTP connects (ProbeCertificate) and again when WinHTTP is about to send
// the request (SendingGate, win/WinHttpRequest.h).
// clang-format off
#include <winsock2.h>  // before windows.h, as Winsock wants
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/HttpClient.h"
#include "platform/http/detail/HttpUrl.h"
#include "platform/net/win/CertificateCheck.h"
#include "platform/thread/StopSignal.h"

namespace halvern::platform::winhttp {

// What the status callback checks of a request just before WinHTTP sends
// it (WINHTTP_CALLBACK_STATUS_SENDING_REQUEST), on the connection it is to
// go on. Made for one exchange and shared with the callback's state, which
// may outlive the exchange; not changed once shared.
struct SendingGate {
  // A POST under a policy that keeps connections: only on a connection the
  // exchange opened itself.
  bool fresh_only = false;
  // https with pins or a ca file: the device's certificate is checked here
  // (and by ProbeCertificate before), in place of WinHTTP's own check
  // (RelaxSystemCheck).
  bool check_certificate = false;
  std::vector<CertificateFingerprint> pins;  // when any, only they count
  detail::CertStore ca_roots;  // else the ca file's authorities, the only roots; null: the system's
  std::string host;            // the name the certificate must carry (no brackets)
};

// The SHA-256 fingerprint of `certificate`; none for null.
std::optional<CertificateFingerprint> FingerprintOf(PCCERT_CONTEXT certificate);

// The certificate the device showed on the request's connection; null when
// there is none (yet, or any more).
detail::CertContext ServerCertificate(HINTERNET request);

// Our own check of a certificate the device showed, by the policy
// (SendingGate); kNone when it passes. `seen` receives its fingerprint.
TlsFailure JudgeCertificate(PCCERT_CONTEXT certificate, const SendingGate& gate,
                            std::optional<CertificateFingerprint>& seen);

// WinHTTP's own check of the certificate, relaxed for a request whose
// certificate our SendingGate checks instead: the pins are beyond it and the
// ca file's roots unknown to it.
void RelaxSystemCheck(HINTERNET request);

// What WinHTTP's own check found wrong (the system's store): its error, or
// the flags of WINHTTP_CALLBACK_STATUS_SECURE_FAILURE for its catch-all
// ERROR_WINHTTP_SECURE_FAILURE; kNone for an error that is not about TLS.
TlsFailure SystemCheckFailure(DWORD error, DWORD flags);

// Our check of the device's certificate before WinHTTP connects: the
// device is asked for its certificate on a connection of our own, which
// carries the handshake and nothing else, and the exchange goes on only when
// the certificate passes. Refusing a request at SENDING_REQUEST (MaySend)
// cannot be relied on alone: Windows cancels the request then, but not every
// WinHTTP does (Wine's writes it all the same). `seen` receives the
// fingerprint of the certificate the device showed.
void ProbeCertificate(const detail::HttpUrl& url, const SendingGate& gate,
                      std::chrono::milliseconds bound, const StopToken& stop,
                      std::optional<CertificateFingerprint>& seen);

// WinHTTP's own check refused a device of the system's store, in words
// that may name no certificate (Wine's: a broken handshake). Our own look at
// the certificate, on a connection of our own, raises the refusal that names
// what is wrong with it and its fingerprint, as for pins and a ca file;
// returns when it finds nothing to name.
void NameSystemRefusal(const detail::HttpUrl& url, const SendingGate& gate,
                       std::chrono::milliseconds bound, const StopToken& stop,
                       std::optional<CertificateFingerprint>& seen);

}  // namespace halvern::platform::winhttp
