// The device HTTP client on Windows (HttpClient.h), over WinHTTP in its
// asynchronous mode, each wait bounded and ended by Abort's event. A device of
// the system's certificate store is checked by WinHTTP; pins and a ca file by
// our own code (CryptoAPI's chain engine and SSL policy, or the pins), on a
// connection of our own before WinHTTP connects and again when it is about to
// send the request. A POST under a policy that keeps connections goes in a
// session of its own, whose connection is then kept. The URL and the headers
// reach WinHTTP as UTF-16 (the URL is ASCII by then), and Digest with MD5 is
// answered by our own code (detail/DigestAuthorization.h), other Digest
// algorithms and Basic by WinHTTP.
#include "platform/http/HttpClient.h"

// clang-format off
#include <winsock2.h>  // before windows.h, as Winsock wants
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <optional>

#include "platform/crypto/Crypto.h"
#include "platform/http/DeviceCredentials.h"
#include "platform/http/detail/DigestAuthorization.h"
#include "platform/http/detail/FailureText.h"
#include "platform/http/detail/HttpUrl.h"
#include "platform/net/win/CertificateCheck.h"
#include "platform/net/win/CertificateProbe.h"
#include "platform/system/win/WideText.h"

namespace halvern::platform {
namespace {

using win::Utf8ToWide;
using Clock = std::chrono::steady_clock;

constexpr DWORD kReadSize = 65536;
// How long a closed request may take to say it is done with its callback.
constexpr DWORD kCloseWaitMs = 10000;

struct InternetDeleter {
  void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetDeleter>;

struct EventDeleter {
  void operator()(HANDLE event) const { ::CloseHandle(event); }
};
using Event = std::unique_ptr<void, EventDeleter>;

Event NewEvent(bool manual_reset) {
  Event event(::CreateEventW(nullptr, manual_reset, FALSE, nullptr));
  if (!event) throw EHTTPError("Unable to set up the HTTP client");
  return event;
}

// WinHTTP's own words for its errors, as the system documents them, so that
// they read alike wherever its DLL carries no texts; other codes are asked of
// the system.
std::string ErrorText(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_TIMEOUT:
      return "The operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "The server name or address could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "A connection with the server could not be established";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "The connection with the server was reset or terminated";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "The server response could not be parsed";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "An error occurred in the secure channel support";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "A security error occurred";
    default:
      return win::SystemErrorText(error, ::GetModuleHandleW(L"winhttp.dll"));
  }
}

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

// What one asynchronous step of the request hands back through the status
// callback. The callback runs on WinHTTP's threads and writes the fields
// before it sets `step`; the exchange's thread reads them after its wait on
// `step`, which orders the two (the counters, which it also reads after a
// wait that timed out, are atomic). The object lives until WinHTTP says the
// request handle is closing (`closed`), since a callback may come until then.
struct Exchange {
  Event step = NewEvent(false);
  Event closed = NewEvent(true);
  DWORD error = 0;   // of a failed step; 0 when it succeeded
  DWORD bytes = 0;   // read by the last WinHttpReadData
  std::shared_ptr<const SendingGate> gate;  // null: every request may go
  std::atomic<int> connections{0};          // opened for this request (CONNECTED_TO_SERVER)
  std::atomic<bool> answer_started{false};  // a byte of the answer arrived
  // Set by the callback that refused to let the request go out and closed
  // its handle; nothing else of the callback's counts after it.
  std::atomic<bool> refused{false};
  std::atomic<bool> close_claimed{false};      // whoever sets it closes the handle
  TlsFailure tls = TlsFailure::kNone;          // why the certificate was refused
  std::optional<CertificateFingerprint> seen;  // the device's certificate, when known
  DWORD secure_flags = 0;                      // of WINHTTP_CALLBACK_STATUS_SECURE_FAILURE
  char buffer[kReadSize];
};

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

// Whether the request may go out on its connection now: a POST that must
// have a fresh connection has one, and the certificate passes our check.
bool MaySend(HINTERNET request, Exchange& exchange) {
  const SendingGate* gate = exchange.gate.get();
  if (gate == nullptr) return true;
  if (gate->fresh_only && exchange.connections == 0) return false;
  if (!gate->check_certificate) return true;
  try {
    exchange.tls = JudgeCertificate(ServerCertificate(request).get(), *gate, exchange.seen);
  } catch (const std::exception&) {
    exchange.tls = TlsFailure::kNotTrusted;
  }
  return exchange.tls == TlsFailure::kNone;
}

// Closes the request's handle unless the other side (the exchange's thread
// or the callback) already did.
void CloseOnce(HINTERNET request, Exchange& exchange) {
  if (!exchange.close_claimed.exchange(true)) ::WinHttpCloseHandle(request);
}

void CALLBACK OnStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info,
                       DWORD length) {
  auto* exchange = reinterpret_cast<Exchange*>(context);
  if (exchange == nullptr) return;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    ::SetEvent(exchange->closed.get());
    return;
  }
  if (exchange->refused) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
      ++exchange->connections;
      break;
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
      // Closing the handle here cancels the request before any byte of it
      // is written to the connection.
      if (!MaySend(handle, *exchange)) {
        exchange->refused = true;
        exchange->error = ERROR_WINHTTP_OPERATION_CANCELLED;
        CloseOnce(handle, *exchange);
        ::SetEvent(exchange->step.get());
      }
      break;
    case WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED:
      if (info != nullptr && length >= sizeof(DWORD) && *static_cast<DWORD*>(info) > 0) {
        exchange->answer_started = true;
      }
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info != nullptr && length >= sizeof(DWORD)) {
        exchange->secure_flags = *static_cast<DWORD*>(info);
      }
      // The certificate that failed WinHTTP's check, where WinHTTP still
      // shows it, so that the message can name its fingerprint.
      try {
        if (!exchange->seen) exchange->seen = FingerprintOf(ServerCertificate(handle).get());
      } catch (const std::exception&) {
      }
      break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      exchange->error = 0;
      ::SetEvent(exchange->step.get());
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      exchange->error = 0;
      exchange->bytes = length;
      ::SetEvent(exchange->step.get());
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      exchange->error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
      ::SetEvent(exchange->step.get());
      break;
    default:
      break;
  }
}

// How an exchange ended without a final answer.
struct Failure {
  HttpFailure kind;
  DWORD error = 0;
};

// One request handle with its callback state. Every wait is bounded by the
// exchange's deadline and ends at once when `abort` is set.
class Request {
 public:
  // `gate` may be null.
  Request(HINTERNET connection, const std::wstring& method, const std::wstring& target, bool secure,
          std::shared_ptr<const SendingGate> gate, HANDLE abort, Clock::time_point deadline)
      : exchange_(std::make_unique<Exchange>()), abort_(abort), deadline_(deadline) {
    exchange_->gate = std::move(gate);
    const DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                        (secure ? WINHTTP_FLAG_SECURE : 0);
    handle_ = ::WinHttpOpenRequest(connection, method.c_str(), target.c_str(), nullptr,
                                   WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (handle_ == nullptr) throw EHTTPError("Unable to set up the HTTP client");
    auto context = reinterpret_cast<DWORD_PTR>(exchange_.get());
    called_back_ =
        ::WinHttpSetOption(handle_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) &&
        ::WinHttpSetStatusCallback(
            handle_, &OnStatus,
            WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER | WINHTTP_CALLBACK_FLAG_SEND_REQUEST |
                WINHTTP_CALLBACK_FLAG_RECEIVE_RESPONSE | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
            0) != WINHTTP_INVALID_STATUS_CALLBACK;
    if (!called_back_) {
      Close();
      throw EHTTPError("Unable to set up the HTTP client");
    }
  }
  ~Request() { Close(); }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  HINTERNET Get() const { return handle_; }
  Exchange& State() { return *exchange_; }

  // Waits for the step that `started` began (its call's result); nothing
  // when it succeeded.
  std::optional<Failure> Await(BOOL started) {
    if (!started) return Failure{HttpFailure::kUnreachable, ::GetLastError()};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    const DWORD wait = left.count() <= 0 ? 0 : static_cast<DWORD>(std::min<int64_t>(left.count(), INFINITE - 1));
    const HANDLE events[] = {abort_, exchange_->step.get()};
    switch (::WaitForMultipleObjects(2, events, FALSE, wait)) {
      case WAIT_OBJECT_0:
        return Failure{HttpFailure::kAborted};
      case WAIT_OBJECT_0 + 1:
        if (exchange_->refused) {
          return Failure{HttpFailure::kTls, ERROR_WINHTTP_OPERATION_CANCELLED};
        }
        if (exchange_->error == 0) return std::nullopt;
        return Failure{exchange_->error == ERROR_WINHTTP_TIMEOUT ? HttpFailure::kTimedOut
                                                                 : HttpFailure::kUnreachable,
                       exchange_->error};
      default:
        return Failure{HttpFailure::kTimedOut, ERROR_WINHTTP_TIMEOUT};
    }
  }

 private:
  // Closing cancels a running step; the state is freed once WinHTTP is done
  // with it, or left to the system if it never says so.
  void Close() {
    if (handle_ == nullptr) return;
    CloseOnce(handle_, *exchange_);
    handle_ = nullptr;
    if (called_back_ &&
        ::WaitForSingleObject(exchange_->closed.get(), kCloseWaitMs) != WAIT_OBJECT_0) {
      (void)exchange_.release();
    }
  }

  std::unique_ptr<Exchange> exchange_;
  HANDLE abort_;
  Clock::time_point deadline_;
  HINTERNET handle_ = nullptr;
  bool called_back_ = false;  // whether WinHTTP calls OnStatus for the handle
};

void SetOption(HINTERNET handle, DWORD option, DWORD value) {
  if (!::WinHttpSetOption(handle, option, &value, sizeof value)) {
    throw EHTTPError("Unable to set up the HTTP client: " + ErrorText(::GetLastError()));
  }
}

int TimeoutMs(std::chrono::milliseconds limit) {
  return static_cast<int>(std::clamp<int64_t>(limit.count(), 1, INT_MAX));
}

// No redirect, cookie or automatic logon with the user's own Windows
// credentials: only what the URL gives reaches the device. Without
// `keep_alive` the connection closes after the exchange: the session
// outlives it, its connection must not.
void ConfigureRequest(HINTERNET request, const HttpClient::Limits& limits, bool keep_alive) {
  SetOption(request, WINHTTP_OPTION_DISABLE_FEATURE,
            WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES |
                (keep_alive ? 0 : WINHTTP_DISABLE_KEEP_ALIVE));
  SetOption(request, WINHTTP_OPTION_AUTOLOGON_POLICY, WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH);
  const int connect = TimeoutMs(limits.connect_timeout);
  const int exchange = TimeoutMs(limits.exchange_timeout);
  if (!::WinHttpSetTimeouts(request, connect, connect, exchange, exchange)) {
    throw EHTTPError("Unable to set up the HTTP client: " + ErrorText(::GetLastError()));
  }
}

// One header of the answer (the `index`th of its name), or "" when there is none.
std::wstring QueryText(HINTERNET request, DWORD what, DWORD index = 0) {
  DWORD size = 0;
  DWORD at = index;
  ::WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, &at);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring text(size / sizeof(wchar_t), L'\0');
  at = index;
  if (!::WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                             &at)) {
    return {};
  }
  text.resize(size / sizeof(wchar_t));
  return text;
}

int StatusOf(HINTERNET request) {
  DWORD status = 0;
  DWORD size = sizeof status;
  ::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  return static_cast<int>(status);
}

// "HTTP/1.1 404 Not Found", as the device sent it.
std::string StatusLineOf(HINTERNET request, int status) {
  std::string line = win::WideToUtf8(QueryText(request, WINHTTP_QUERY_VERSION));
  line += ' ';
  line += std::to_string(status);
  const std::string reason = win::WideToUtf8(QueryText(request, WINHTTP_QUERY_STATUS_TEXT));
  if (!reason.empty()) {
    line += ' ';
    line += reason;
  }
  return line;
}

// Whether the answer ends its connection: "Connection: close", or HTTP/1.0
// without "keep-alive".
bool ClosesConnection(HINTERNET request) {
  std::wstring connection = QueryText(request, WINHTTP_QUERY_CONNECTION);
  for (wchar_t& c : connection) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  if (connection.find(L"close") != std::wstring::npos) return true;
  return QueryText(request, WINHTTP_QUERY_VERSION) == L"HTTP/1.0" &&
         connection.find(L"keep-alive") == std::wstring::npos;
}

// The announced body length, or nothing when there is none (chunked).
std::optional<uint64_t> ContentLengthOf(HINTERNET request) {
  const std::wstring text = QueryText(request, WINHTTP_QUERY_CONTENT_LENGTH);
  if (text.empty()) return std::nullopt;
  uint64_t length = 0;
  for (const wchar_t c : text) {
    if (c < L'0' || c > L'9' || length > UINT64_MAX / 10) return std::nullopt;
    length = length * 10 + static_cast<uint64_t>(c - L'0');
  }
  return length;
}

// The scheme that WinHTTP answers the device's challenge with, when ours
// (Digest with MD5, below) does not: Digest when the device offers it,
// Basic otherwise; nothing when it offers neither.
std::optional<DWORD> ChosenScheme(HINTERNET request, DWORD& target) {
  DWORD supported = 0;
  DWORD first = 0;
  if (!::WinHttpQueryAuthSchemes(request, &supported, &first, &target)) return std::nullopt;
  if ((supported & WINHTTP_AUTH_SCHEME_DIGEST) != 0) return WINHTTP_AUTH_SCHEME_DIGEST;
  if ((supported & WINHTTP_AUTH_SCHEME_BASIC) != 0) return WINHTTP_AUTH_SCHEME_BASIC;
  return std::nullopt;
}

// The first Digest challenge of the answer that we answer ourselves.
std::optional<detail::DigestChallenge> DigestChallengeOf(HINTERNET request) {
  for (DWORD index = 0;; ++index) {
    const std::wstring header = QueryText(request, WINHTTP_QUERY_WWW_AUTHENTICATE, index);
    if (header.empty()) return std::nullopt;
    if (auto challenge = detail::ParseDigestChallenge(win::WideToUtf8(header))) return challenge;
  }
}

// A fresh client nonce for one Digest answer: 16 hexadecimal digits.
std::string ClientNonce() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string nonce;
  for (int i = 0; i < 8; ++i) {
    const uint8_t byte = RandomByteBelow255();
    nonce += kDigits[byte >> 4];
    nonce += kDigits[byte & 0xF];
  }
  return nonce;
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

}  // namespace

// One WinHTTP session for the exchanges of the object. Its connections
// outlive an exchange only under a policy that keeps them (`keeps`); they
// close with the session. `holds_connection`: the last exchange ended with
// an answer and left its connection kept.
struct HttpClient::Session {
  Internet session;
  bool keeps = false;
  bool holds_connection = false;
};

void HttpClient::SessionDeleter::operator()(Session* session) const {
  delete session;
}

namespace {

// One attempt of an exchange, on the caller's thread, to end by `deadline`
// (the exchange's, which a resend shares). `abort` is set by
// HttpClient::Abort from any thread.
class WinHttpExchange {
 public:
  WinHttpExchange(const detail::HttpUrl& url, const std::optional<DeviceCredentials>& credentials,
                  const HttpClient::Limits& limits, std::shared_ptr<const SendingGate> gate,
                  bool keep_alive, HANDLE abort, Clock::time_point deadline)
      : url_(url),
        credentials_(credentials),
        limits_(limits),
        gate_(std::move(gate)),
        keep_alive_(keep_alive),
        abort_(abort),
        deadline_(deadline) {}

  // An asynchronous session without proxy, for the exchanges of one client,
  // speaking TLS 1.2 or later (1.3 where the system has it).
  Internet OpenSession() const {
    Internet session(::WinHttpOpen(L"Halvern", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                   WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                   WINHTTP_FLAG_ASYNC));
    if (!session) Fail({HttpFailure::kUnreachable, ::GetLastError()});
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!::WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                            sizeof protocols)) {
      SetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS,
                WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2);
    }
    return session;
  }

  // The final answer's status; its body in `body`.
  int Run(HINTERNET session, const std::string* post, std::string& body,
          std::string& status_line) {
    std::wstring host = Utf8ToWide(url_.host);
    if (host.starts_with(L'[') && host.ends_with(L']')) host = host.substr(1, host.size() - 2);
    Internet connection(::WinHttpConnect(session, host.c_str(), url_.port, 0));
    if (!connection) Fail({HttpFailure::kUnreachable, ::GetLastError()});
    const wchar_t* method = post != nullptr ? L"POST" : L"GET";
    const bool gated = gate_->fresh_only || gate_->check_certificate;
    Request request(connection.get(), method, Utf8ToWide(url_.target), url_.secure,
                    gated ? gate_ : nullptr, abort_, deadline_);
    ConfigureRequest(request.Get(), limits_, keep_alive_);
    if (gate_->check_certificate) RelaxSystemCheck(request.Get());

    try {
      bool answered_challenge = false;
      for (;;) {
        Send(request, post);
        const int status = StatusOf(request.Get());
        if (status == 401 && credentials_ && !answered_challenge &&
            AnswerChallenge(request, method)) {
          answered_challenge = true;
          continue;
        }
        status_line = StatusLineOf(request.Get(), status);
        left_open_ = !ClosesConnection(request.Get());
        body = ReadBody(request);
        Note(request.State());
        return status;
      }
    } catch (const EHTTPError&) {
      Note(request.State());
      throw;
    }
  }

  // How the attempt connected: the connections it opened, whether a byte
  // of an answer came, and the fingerprint of the certificate our check
  // saw, the last time it ran.
  int Connections() const { return connections_; }
  bool AnswerStarted() const { return answer_started_; }
  // Whether the device's answer let the connection stay open for another.
  bool LeftConnectionOpen() const { return left_open_; }
  const std::optional<CertificateFingerprint>& Seen() const { return seen_; }

  std::string UrlText() const { return url_.Text(); }

 private:
  // What the callback found; read once its step is over (or it refused).
  void Note(const Exchange& state) {
    connections_ = state.connections;
    answer_started_ = state.answer_started;
    seen_ = state.seen;
  }

  [[noreturn]] void Fail(const Failure& failure) const {
    switch (failure.kind) {
      case HttpFailure::kAborted:
        throw detail::AbortedError(UrlText());
      case HttpFailure::kTooLarge:
        throw detail::TooLargeError(UrlText(), limits_.max_body_size);
      default:
        throw detail::FailedError(UrlText(), ErrorText(failure.error), failure.kind);
    }
  }

  // A failed step of `request`, in the words of its kind: a certificate our
  // gate or WinHTTP refused, a POST kept from a kept connection, or any
  // other failure.
  [[noreturn]] void Fail(Request& request, const Failure& failure) const {
    Exchange& state = request.State();
    const std::string& host = gate_->host;
    if (state.refused) {
      if (state.tls == TlsFailure::kNone) {
        throw detail::FailedError(UrlText(), "a POST may only go on a connection of its own");
      }
      throw detail::TlsError(UrlText(), state.tls, host, state.seen, "");
    }
    if (url_.secure && failure.kind == HttpFailure::kUnreachable) {
      const TlsFailure tls = SystemCheckFailure(failure.error, state.secure_flags);
      if (tls != TlsFailure::kNone) {
        std::optional<CertificateFingerprint> seen = state.seen;
        if (!seen) seen = FingerprintOf(ServerCertificate(request.Get()).get());
        throw detail::TlsError(UrlText(), tls, host, seen, ErrorText(failure.error));
      }
    }
    Fail(failure);
  }

  void Check(Request& request, std::optional<Failure> failure) const {
    if (failure) Fail(request, *failure);
  }

  // Sends the request (the body with it) and waits for the answer's head.
  void Send(Request& request, const std::string* post) {
    if (post != nullptr && post->size() > UINT32_MAX - 1) {
      throw detail::FailedError(UrlText(), "the body is too large");
    }
    void* data = post != nullptr && !post->empty() ? const_cast<char*>(post->data())
                                                  : WINHTTP_NO_REQUEST_DATA;
    const DWORD size = post != nullptr ? static_cast<DWORD>(post->size()) : 0;
    Check(request, request.Await(::WinHttpSendRequest(
                       request.Get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, size, size,
                       reinterpret_cast<DWORD_PTR>(&request.State()))));
    Check(request, request.Await(::WinHttpReceiveResponse(request.Get(), nullptr)));
  }
  // Gives the credentials for the scheme the device asked for; false when it
  // asked for none that is answered. Digest with MD5 is answered here, so that
  // it works alike wherever WinHTTP runs (Wine's offers Digest but never
  // sends it); other Digest algorithms and Basic are WinHTTP's.
  bool AnswerChallenge(Request& request, const wchar_t* method) {
    if (const auto challenge = DigestChallengeOf(request.Get())) {
      const std::string answer = detail::DigestAuthorization(
          *challenge, *credentials_, win::WideToUtf8(method), url_.target, ClientNonce());
      const std::wstring header = L"Authorization: " + Utf8ToWide(answer);
      return ::WinHttpAddRequestHeaders(request.Get(), header.c_str(), static_cast<DWORD>(-1),
                                        WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
    }
    DWORD target = 0;
    const std::optional<DWORD> scheme = ChosenScheme(request.Get(), target);
    if (!scheme) return false;
    const std::wstring user = Utf8ToWide(credentials_->user);
    const std::wstring password = Utf8ToWide(credentials_->password);
    return ::WinHttpSetCredentials(request.Get(), target, *scheme, user.c_str(), password.c_str(),
                                   nullptr);
  }

  std::string ReadBody(Request& request) {
    const std::optional<uint64_t> length = ContentLengthOf(request.Get());
    if (length && *length > limits_.max_body_size) Fail({HttpFailure::kTooLarge});
    std::string body;
    if (length) body.reserve(static_cast<size_t>(*length));
    Exchange& state = request.State();
    for (;;) {
      // One byte more than the cap allows shows a body over it.
      const size_t room = limits_.max_body_size - body.size() + 1;
      const DWORD want = static_cast<DWORD>(std::min<size_t>(kReadSize, room));
      Check(request, request.Await(::WinHttpReadData(request.Get(), state.buffer, want, nullptr)));
      if (state.bytes == 0) {
        // A connection that ends before the announced length is a broken answer.
        if (length && body.size() < *length) {
          Fail({HttpFailure::kUnreachable, ERROR_WINHTTP_CONNECTION_ERROR});
        }
        return body;
      }
      if (state.bytes > limits_.max_body_size - body.size()) Fail({HttpFailure::kTooLarge});
      body.append(state.buffer, state.bytes);
    }
  }

  const detail::HttpUrl& url_;
  const std::optional<DeviceCredentials>& credentials_;
  const HttpClient::Limits& limits_;
  std::shared_ptr<const SendingGate> gate_;
  bool keep_alive_;
  HANDLE abort_;
  Clock::time_point deadline_;
  int connections_ = 0;
  bool answer_started_ = false;
  bool left_open_ = false;
  std::optional<CertificateFingerprint> seen_;
};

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

}  // namespace

void HttpClient::Perform(const std::string& url, const std::string* body, std::string& response) {
  const SplitDeviceUrl device = SplitCredentials(url);
  const detail::HttpUrl parsed = detail::CheckHttpUrl(device.url);
  if (device.credentials) CheckCredentials(*device.credentials);
  new_connections_ = 0;
  reused_connection_ = false;
  seen_certificate_.reset();

  const bool keep_alive = policy_.keep_alive_seconds > 0;
  auto gate = std::make_shared<SendingGate>();
  gate->host = parsed.CertificateHost();
  // A POST goes on a fresh connection: the kept ones close first, in a
  // session of their own (WinHTTP keeps connections per session), so that
  // it is never sent on one, nor sent again by WinHTTP after one failed.
  gate->fresh_only = keep_alive && body != nullptr;
  // A device trusted by the system's store is WinHTTP's to check, before
  // it sends the request; pins and a ca file are ours.
  if (parsed.secure && (!policy_.pins.empty() || !policy_.ca_file.empty())) {
    gate->check_certificate = true;
    gate->pins = policy_.pins;
    if (policy_.pins.empty() && !policy_.ca_file.empty()) {
      std::string failure;
      gate->ca_roots = detail::LoadPemCertificates(policy_.ca_file, failure);
      if (!gate->ca_roots) {
        throw detail::TlsError(parsed.Text(), TlsFailure::kHandshake, gate->host, std::nullopt,
                               "cannot load the trusted roots " + policy_.ca_file + ": " + failure);
      }
    }
  }

  if (aborted_) {
    throw detail::AbortedError(parsed.Text());
  }
  // Abort sets the event while it is here, under the lock.
  const Event abort = NewEvent(true);
  struct Running {
    HttpClient& client;
    Running(HttpClient& owner, HANDLE event) : client(owner) {
      std::lock_guard lock(client.running_lock_);
      client.wake_running_ = [event] { ::SetEvent(event); };
      if (client.aborted_) ::SetEvent(event);
    }
    ~Running() {
      std::lock_guard lock(client.running_lock_);
      client.wake_running_ = nullptr;
    }
  } running(*this, abort.get());

  if (session_ && (session_->keeps != keep_alive || gate->fresh_only)) session_.reset();
  std::string answer;
  std::string status_line;
  int status = 0;
  const Clock::time_point deadline = Clock::now() + limits_.exchange_timeout;
  // A GET that went on a kept connection and got no byte of an answer
  // (the device had closed it meanwhile) goes once more, on a fresh one.
  for (bool first = true;; first = false) {
    WinHttpExchange exchange(parsed, device.credentials, limits_, gate, keep_alive, abort.get(),
                             deadline);
    if (!session_) {
      session_.reset(new Session{exchange.OpenSession(), keep_alive});
    }
    // A kept connection's certificate was checked when it was made; any
    // other request may need a new connection.
    if (gate->check_certificate && !session_->holds_connection) {
      ProbeCertificate(parsed, *gate, limits_.connect_timeout, abort_.Token(), seen_certificate_);
    }
    session_->holds_connection = false;
    // The certificate of a connection the attempt made, or one it refused;
    // a kept one was shown when it was made.
    const auto note_certificate = [&](bool refused) {
      if (exchange.Connections() > 0 || refused) seen_certificate_ = exchange.Seen();
    };
    try {
      status = exchange.Run(session_->session.get(), body, answer, status_line);
      new_connections_ += exchange.Connections();
      reused_connection_ = exchange.Connections() == 0;
      session_->holds_connection = keep_alive && exchange.LeftConnectionOpen();
      note_certificate(false);
      break;
    } catch (const EHTTPError& error) {
      new_connections_ += exchange.Connections();
      note_certificate(error.Failure() == HttpFailure::kTls);
      if (error.Tls() == TlsFailure::kHandshake && !gate->check_certificate) {
        NameSystemRefusal(parsed, *gate, limits_.connect_timeout, abort_.Token(),
                          seen_certificate_);
      }
      const bool resend = first && keep_alive && body == nullptr && exchange.Connections() == 0 &&
                          !exchange.AnswerStarted() && error.Failure() == HttpFailure::kUnreachable;
      if (!resend) throw;
      session_.reset();
    }
  }
  response_code_ = status;
  if (status < 200 || status > 299) {
    throw EHTTPProtocolException(std::move(status_line), status, std::move(answer));
  }
  response = std::move(answer);
}

}  // namespace halvern::platform
