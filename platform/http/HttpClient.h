#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Exception.h"
#include "platform/thread/StopSignal.h"

namespace halvern::platform {

// The device answered with a final status outside 2xx (3xx included: redirects
// are never followed). Carries the status and the answer's body, byte for byte.
class EHTTPProtocolException : public Exception {
 public:
  // `message` is the answer's status line ("HTTP/1.1 404 Not Found").
  EHTTPProtocolException(std::string message, int error_code, std::string error_message)
      : Exception(std::move(message)),
        error_code_(error_code),
        error_message_(std::move(error_message)) {}

  int ErrorCode() const { return error_code_; }
  const std::string& ErrorMessage() const { return error_message_; }
  // Moves the body out, leaving the exception's copy empty.
  std::string TakeErrorMessage() { return std::move(error_message_); }

 private:
  int error_code_;
  std::string error_message_;
};

// What kind of failure ended an exchange without a final answer.
enum class HttpFailure {
  kRefusedUrl,   // the URL may not be requested; nothing went on the network
  kUnreachable,  // not resolved, refused, dropped the connection, a broken answer
  kTimedOut,     // the connect or exchange time limit passed
  kTooLarge,     // the answer's body is over the cap
  kAborted,      // HttpClient::Abort ended it
  kTls,          // an https device's certificate failed its check, or the TLS handshake failed
};

// Why an https exchange ended before its request was sent (HttpFailure::kTls).
enum class TlsFailure {
  kNone,
  kNotTrusted,    // the chain leads to no trusted authority (system store or the ca file)
  kPinMismatch,   // the certificate has none of the pinned fingerprints
  kNameMismatch,  // the certificate does not name the URL's host
  kExpired,       // past its end date
  kNotYetValid,   // before its start date
  kHandshake,     // no TLS 1.2 or later in common, or the handshake broke off
};

// The label of a TLS failure in metrics: "not_trusted", "pin_mismatch",
// "name_mismatch", "expired", "not_yet_valid", "handshake" ("" for kNone).
std::string_view TlsFailureLabel(TlsFailure failure);

// A certificate's SHA-256 fingerprint: the digest of its DER bytes, as
// `openssl x509 -noout -fingerprint -sha256` and browsers show it.
using CertificateFingerprint = std::array<uint8_t, 32>;

// The fingerprint as openssl shows it: 32 upper-case hex pairs joined by ":".
std::string FingerprintText(const CertificateFingerprint& fingerprint);

// Reads a fingerprint written as 64 hex digits in either letter case, with
// any colons and blanks (space, tab) among them ignored; nothing for any
// other text.
std::optional<CertificateFingerprint> ParseFingerprint(std::string_view text);

// How the exchanges with one device connect (HttpClient::SetConnectionPolicy).
struct ConnectionPolicy {
  // https, when any: the device's own (leaf) certificate must have one of
  // these fingerprints; its issuer, its name and its dates are not checked.
  std::vector<CertificateFingerprint> pins;
  // https without pins: a PEM file of the authorities that may sign the
  // device's certificate; "" for the system's store. The certificate must
  // then also name the URL's host (DNS name or IP address) and be in date.
  std::string ca_file;
  // 0: a fresh connection per exchange, closed after it. 1 and more: a
  // connection is kept after a GET or POST for at most this many idle
  // seconds and used for the next GET (a POST always opens a fresh one).
  int keep_alive_seconds = 0;
};

// Every other failure of an exchange: a URL that may not be requested, a
// device that cannot be resolved, reached or that drops the connection, a
// time limit or the body cap exceeded, an abort. Failure() tells which.
class EHTTPError : public Exception {
 public:
  explicit EHTTPError(std::string message, HttpFailure failure = HttpFailure::kUnreachable)
      : Exception(std::move(message)), failure_(failure) {}
  // A failure of kind kTls: `tls` says which.
  EHTTPError(std::string message, TlsFailure tls)
      : Exception(std::move(message)), failure_(HttpFailure::kTls), tls_(tls) {}
  HttpFailure Failure() const { return failure_; }
  TlsFailure Tls() const { return tls_; }

 private:
  HttpFailure failure_;
  TlsFailure tls_ = TlsFailure::kNone;
};

// An HTTP/1.1 client for one exchange with a device. What every client
// promises, on every system (how each keeps it: posix/HttpClient.cpp over
// libcurl, win/HttpClient.cpp over WinHTTP):
//
// - Only absolute "http://" and "https://" URLs with a host are requested;
//   anything else (no scheme, "//host/...", file, ftp...) and any URL holding
//   a control byte (below 0x20, or 0x7F) fails with EHTTPError before a
//   connection is made (detail/HttpUrl.h). Blanks and bytes from 0x80 up are
//   sent percent-encoded.
// - User information in the URL ("http://admin:secret@host/") answers the
//   device's request for Basic or Digest authentication, to that host only
//   (DeviceCredentials.h); messages never show it. The user's own system
//   logon is never offered.
// - Proxies from the environment are ignored, redirects are not followed.
// - Every exchange looks the host's name up afresh (a device that got a new
//   address is reached at it), within the connection's bound.
// - An https exchange speaks TLS 1.2 or later and checks the device's
//   certificate as the ConnectionPolicy says before any byte of the request
//   is sent; no setting turns the check off.
// - Unless the policy keeps connections, every exchange opens a fresh
//   connection and closes it after the answer. A kept connection serves a GET
//   (resent once, on a fresh one, when the kept one turns out closed before
//   any byte of the answer); a POST is never sent on one, nor twice. No
//   cookie, credential or header carries over from one exchange to the next.
// - What the object keeps between exchanges is otherwise only the library's
//   machinery (Session), so one object serves many exchanges cheaply.
// - Failures end alike, with the same messages (detail/FailureText.h) but
//   for the system's words after "failed: ".
//
// Threads: an object is used by one thread at a time, except Abort, which any
// thread may call while another runs an exchange; distinct objects may run on
// distinct threads. Signals are not used for time limits, so the program
// should ignore SIGPIPE as it does for its other sockets.
class HttpClient {
 public:
  // The program's bounds of one exchange.
  static constexpr std::chrono::milliseconds kConnectTimeout{5000};
  static constexpr std::chrono::milliseconds kExchangeTimeout{60000};  // connect to last byte
  static constexpr size_t kMaxBodySize = size_t{256} << 20;            // answer body, bytes

  // Bounds of one exchange; tests pass smaller ones.
  struct Limits {
    std::chrono::milliseconds connect_timeout = kConnectTimeout;
    std::chrono::milliseconds exchange_timeout = kExchangeTimeout;
    size_t max_body_size = kMaxBodySize;
  };

  HttpClient();
  explicit HttpClient(Limits limits);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The bounds of the exchanges from now on; not while one runs.
  void SetLimits(const Limits& limits) { limits_ = limits; }

  // How the exchanges from now on connect and check certificates; not while
  // one runs. A policy that keeps no connections also closes any kept one at
  // the next exchange.
  void SetConnectionPolicy(const ConnectionPolicy& policy) { policy_ = policy; }

  // Closes the connections kept for later exchanges; not while one runs.
  void CloseConnections();

  // GET `url`. On a 2xx answer `response` receives its body. Raises
  // EHTTPProtocolException for any other final status and EHTTPError for every
  // other failure; `response` is left untouched then.
  void Get(const std::string& url, std::string& response);

  // POST of `body`'s bytes to `url`, otherwise as Get.
  void Post(const std::string& url, const std::string& body, std::string& response);

  // The status of the last final answer; -1 before any answer.
  int ResponseCode() const { return response_code_; }

  // How the last exchange connected: how many connections it opened (a GET
  // retried after a kept connection had closed opens one), and whether its
  // answer came on a connection kept from an earlier exchange.
  int NewConnections() const { return new_connections_; }
  bool ReusedConnection() const { return reused_connection_; }
  // The fingerprint of the certificate that the last exchange's https
  // device showed, whether or not it was trusted; none for http. An answer
  // on a kept connection may have none (libcurl checked it when it was made;
  // WinHTTP's client checks it again for every request).
  const std::optional<CertificateFingerprint>& SeenCertificate() const { return seen_certificate_; }

  // Any thread: ends the running exchange at once, and any later one before
  // it starts, with EHTTPError (HttpFailure::kAborted). For a program that
  // is ending: the object is of no further use.
  void Abort();

  // Raises the EHTTPError (kRefusedUrl) that Get and Post would raise for
  // `url` before any connection; returns when they would request it.
  static void CheckUrl(const std::string& url);

 private:
  // The library's machinery, kept from one exchange to the next; made by
  // the first. Each system defines its own, and how it is deleted.
  struct Session;
  struct SessionDeleter {
    void operator()(Session* session) const;
  };

  void Perform(const std::string& url, const std::string* body, std::string& response);
  int Transfer();  // libcurl only

  Limits limits_;
  ConnectionPolicy policy_;
  std::unique_ptr<Session, SessionDeleter> session_;
  int response_code_ = -1;
  int new_connections_ = 0;
  bool reused_connection_ = false;
  std::optional<CertificateFingerprint> seen_certificate_;
  std::atomic<bool> aborted_{false};
  // Requested by Abort: gives up a device's name lookup under way.
  StopSource abort_;
  std::mutex running_lock_;  // guards wake_running_ against Abort
  // Ends the wait of the running exchange, from any thread (libcurl's multi
  // handle woken, or the event the exchange waits on beside WinHTTP's
  // answers set); empty while none runs.
  std::function<void()> wake_running_;
};

}  // namespace halvern::platform
