#include "platform/http/win/CertificateGate.h"

#include <algorithm>

#include "platform/crypto/Crypto.h"
#include "platform/http/detail/FailureText.h"
#include "platform/http/win/WinHttpHandle.h"
#include "platform/net/win/CertificateProbe.h"

namespace halvern::platform::winhttp {

namespace {

TlsFailure TlsFailureOf(detail::CertificateFault fault) {
  switch (fault) {
    case detail::CertificateFault::kNone:
      return TlsFailure::kNone;
    case detail::CertificateFault::kNameMismatch:
      return TlsFailure::kNameMismatch;
    case detail::CertificateFault::kExpired:
      return TlsFailure::kExpired;
    case detail::CertificateFault::kNotYetValid:
      return TlsFailure::kNotYetValid;
    case detail::CertificateFault::kNotTrusted:
      break;
  }
  return TlsFailure::kNotTrusted;
}

}  // namespace

std::optional<CertificateFingerprint> FingerprintOf(PCCERT_CONTEXT certificate) {
  if (certificate == nullptr) return std::nullopt;
  return Sha256(std::string_view(reinterpret_cast<const char*>(certificate->pbCertEncoded),
                                 certificate->cbCertEncoded));
}

// The certificate the device showed on the request's connection; null when
// there is none (yet, or any more).
detail::CertContext ServerCertificate(HINTERNET request) {
  PCCERT_CONTEXT certificate = nullptr;
  DWORD size = sizeof certificate;
  if (!::WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size)) {
    return nullptr;
  }
  return detail::CertContext(certificate);
}

// Our own check of a certificate the device showed, by the policy
// (SendingGate); kNone when it passes. `seen` receives its fingerprint.
TlsFailure JudgeCertificate(PCCERT_CONTEXT certificate, const SendingGate& gate,
                            std::optional<CertificateFingerprint>& seen) {
  seen = FingerprintOf(certificate);
  if (!seen) return TlsFailure::kNotTrusted;
  if (!gate.pins.empty()) {
    const bool pinned = std::find(gate.pins.begin(), gate.pins.end(), *seen) != gate.pins.end();
    return pinned ? TlsFailure::kNone : TlsFailure::kPinMismatch;
  }
  return TlsFailureOf(
      detail::JudgeServerCertificate(certificate, gate.host, gate.ca_roots.get(), gate.ca_roots != nullptr)
          .fault);
}

// WinHTTP's own check of the certificate, relaxed for a request whose
// certificate our SendingGate checks instead: the pins are beyond it and the
// ca file's roots unknown to it.
void RelaxSystemCheck(HINTERNET request) {
  SetOption(request, WINHTTP_OPTION_SECURITY_FLAGS,
            SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE);
}

// What WinHTTP's own check found wrong (the system's store): its error, or
// the flags of WINHTTP_CALLBACK_STATUS_SECURE_FAILURE for its catch-all
// ERROR_WINHTTP_SECURE_FAILURE; kNone for an error that is not about TLS.
TlsFailure SystemCheckFailure(DWORD error, DWORD flags) {
  switch (error) {
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      return TlsFailure::kNotTrusted;
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return TlsFailure::kNameMismatch;
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return TlsFailure::kExpired;
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return TlsFailure::kHandshake;
    case ERROR_WINHTTP_SECURE_FAILURE:
      break;
    default:
      return TlsFailure::kNone;
  }
  if ((flags &
       (WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA | WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT |
        WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED | WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED |
        WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE)) != 0) {
    return TlsFailure::kNotTrusted;
  }
  if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) != 0) return TlsFailure::kExpired;
  if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) != 0) return TlsFailure::kNameMismatch;
  return TlsFailure::kHandshake;
}

// Our check of the device's certificate before WinHTTP connects: the
// device is asked for its certificate on a connection of our own, which
// carries the handshake and nothing else, and the exchange goes on only when
// the certificate passes. Refusing a request at SENDING_REQUEST (MaySend)
// cannot be relied on alone: Windows cancels the request then, but not every
// WinHTTP does (Wine's writes it all the same). `seen` receives the
// fingerprint of the certificate the device showed.
void ProbeCertificate(const detail::HttpUrl& url, const SendingGate& gate,
                      std::chrono::milliseconds bound, const StopToken& stop,
                      std::optional<CertificateFingerprint>& seen) {
  using Stage = detail::EProbeFailed::Stage;
  detail::CertContext certificate;
  try {
    certificate = detail::ProbeServerCertificate(gate.host, url.port, TimeoutMs(bound), stop);
  } catch (const detail::EProbeFailed& failure) {
    switch (failure.GetStage()) {
      case Stage::kStopped:
        throw detail::AbortedError(url.Text());
      case Stage::kTimedOut:
        throw detail::FailedError(url.Text(), failure.Message(), HttpFailure::kTimedOut);
      case Stage::kConnect:
        throw detail::FailedError(url.Text(), failure.Message());
      case Stage::kHandshake:
        throw detail::TlsError(url.Text(), TlsFailure::kHandshake, gate.host, std::nullopt,
                               failure.Message());
    }
  }
  const TlsFailure verdict = JudgeCertificate(certificate.get(), gate, seen);
  if (verdict != TlsFailure::kNone) {
    throw detail::TlsError(url.Text(), verdict, gate.host, seen, "");
  }
}

// WinHTTP's own check refused a device of the system's store, in words
// that may name no certificate (Wine's: a broken handshake). Our own look at
// the certificate, on a connection of our own, raises the refusal that names
// what is wrong with it and its fingerprint, as for pins and a ca file;
// returns when it finds nothing to name.
void NameSystemRefusal(const detail::HttpUrl& url, const SendingGate& gate,
                       std::chrono::milliseconds bound, const StopToken& stop,
                       std::optional<CertificateFingerprint>& seen) {
  std::optional<CertificateFingerprint> probed;
  try {
    ProbeCertificate(url, gate, bound, stop, probed);
  } catch (const EHTTPError& refusal) {
    if (refusal.Tls() == TlsFailure::kNone || refusal.Tls() == TlsFailure::kHandshake) return;
    seen = probed;
    throw;
  }
}

}  // namespace halvern::platform::winhttp
