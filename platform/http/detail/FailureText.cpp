#include "platform/http/detail/FailureText.h"

namespace halvern::platform::detail {

namespace {

std::string WhatFailed(TlsFailure failure, std::string_view host, std::string_view detail) {
  switch (failure) {
    case TlsFailure::kNotTrusted:
      return "the certificate is not trusted";
    case TlsFailure::kPinMismatch:
      return "the certificate does not match the pin";
    case TlsFailure::kNameMismatch:
      return "the certificate does not name " + std::string(host);
    case TlsFailure::kExpired:
      return "the certificate has expired";
    case TlsFailure::kNotYetValid:
      return "the certificate is not yet valid";
    case TlsFailure::kHandshake:
    case TlsFailure::kNone:
      break;
  }
  return "the TLS handshake failed (" + std::string(detail) + ")";
}

}  // namespace

EHTTPError AbortedError(std::string_view url_text) {
  return EHTTPError("HTTP request to " + std::string(url_text) + " aborted", HttpFailure::kAborted);
}

EHTTPError FailedError(std::string_view url_text, std::string_view reason, HttpFailure failure) {
  return EHTTPError("HTTP request to " + std::string(url_text) + " failed: " + std::string(reason),
                    failure);
}

EHTTPError TooLargeError(std::string_view url_text, size_t limit) {
  return EHTTPError("HTTP answer from " + std::string(url_text) + " exceeds the limit of " +
                        std::to_string(limit) + " bytes",
                    HttpFailure::kTooLarge);
}

EHTTPError TlsError(std::string_view url_text, TlsFailure failure, std::string_view host,
                    const std::optional<CertificateFingerprint>& seen, std::string_view detail) {
  std::string message =
      "HTTPS request to " + std::string(url_text) + " failed: " + WhatFailed(failure, host, detail);
  if (seen && failure != TlsFailure::kHandshake) {
    message += " (sha256 Fingerprint=" + FingerprintText(*seen) + ")";
  }
  return EHTTPError(std::move(message), failure == TlsFailure::kNone ? TlsFailure::kHandshake : failure);
}

}  // namespace halvern::platform::detail
