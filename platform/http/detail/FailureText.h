#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/HttpClient.h"

namespace halvern::platform::detail {

// The words of an exchange's failures, the same on every system: only what
// follows "failed: " is the system's own (libcurl's, WinHTTP's), and each
// client raises the error these make. `url_text` is the URL as messages show
// it (HttpUrl::Text: no user information).

// "HTTP request to <url> aborted" (HttpFailure::kAborted).
EHTTPError AbortedError(std::string_view url_text);

// "HTTP request to <url> failed: <reason>", of kind `failure`.
EHTTPError FailedError(std::string_view url_text, std::string_view reason,
                       HttpFailure failure = HttpFailure::kUnreachable);

// "HTTP answer from <url> exceeds the limit of <limit> bytes" (kTooLarge).
EHTTPError TooLargeError(std::string_view url_text, size_t limit);

// The EHTTPError (HttpFailure::kTls) of an https exchange to `url_text`
// (HttpUrl::Text) that ended in the handshake, the same on every system:
// "HTTPS request to <url> failed: " and what failed, with the fingerprint of
// the certificate the device showed when it is known ("the certificate is not
// trusted (sha256 Fingerprint=4F:1A:...)"), so that it can be pinned after
// comparing it with the device's own. `host` is the URL's host, which a name
// mismatch names; `detail` the system's words for a broken handshake.
EHTTPError TlsError(std::string_view url_text, TlsFailure failure, std::string_view host,
                    const std::optional<CertificateFingerprint>& seen, std::string_view detail);

}  // namespace halvern::platform::detail
