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
#include <memory>
#include <optional>

#include "platform/crypto/Crypto.h"
#include "platform/http/DeviceCredentials.h"
#include "platform/http/detail/DigestAuthorization.h"
#include "platform/http/detail/FailureText.h"
#include "platform/http/detail/HttpUrl.h"
#include "platform/http/win/CertificateGate.h"
#include "platform/http/win/WinHttpHandle.h"
#include "platform/http/win/WinHttpRequest.h"
#include "platform/system/win/WideText.h"

namespace halvern::platform {

using namespace winhttp;

namespace {

using win::Utf8ToWide;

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
