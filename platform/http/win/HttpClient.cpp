#include "platform/http/HttpClient.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>

#include "platform/crypto/Crypto.h"
#include "platform/http/DeviceCredentials.h"
#include "platform/http/detail/DigestAuthorization.h"
#include "platform/http/detail/HttpUrl.h"
#include "platform/http/detail/TlsFailureText.h"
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
    default:
      return win::SystemErrorText(error, ::GetModuleHandleW(L"winhttp.dll"));
  }
}

// What one asynchronous step of the request hands back through the status
// callback. The callback runs on WinHTTP's threads and writes the fields
// before it sets `step`; the exchange's thread reads them after its wait on
// `step`, which orders the two. The object lives until WinHTTP says the
// request handle is closing (`closed`), since a callback may come until then.
struct Exchange {
  Event step = NewEvent(false);
  Event closed = NewEvent(true);
  DWORD error = 0;   // of a failed step; 0 when it succeeded
  DWORD bytes = 0;   // read by the last WinHttpReadData
  char buffer[kReadSize];
};

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* exchange = reinterpret_cast<Exchange*>(context);
  if (exchange == nullptr) return;
  switch (status) {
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
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      ::SetEvent(exchange->closed.get());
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
  Request(HINTERNET connection, const std::wstring& method, const std::wstring& target,
          HANDLE abort, Clock::time_point deadline)
      : exchange_(std::make_unique<Exchange>()), abort_(abort), deadline_(deadline) {
    handle_ = ::WinHttpOpenRequest(connection, method.c_str(), target.c_str(), nullptr,
                                   WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                   WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY);
    if (handle_ == nullptr) throw EHTTPError("Unable to set up the HTTP client");
    auto context = reinterpret_cast<DWORD_PTR>(exchange_.get());
    called_back_ =
        ::WinHttpSetOption(handle_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) &&
        ::WinHttpSetStatusCallback(handle_, &OnStatus,
                                   WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                                       WINHTTP_CALLBACK_FLAG_HANDLES,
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
    ::WinHttpCloseHandle(handle_);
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
// credentials: only what the URL gives reaches the device.
void ConfigureRequest(HINTERNET request, const HttpClient::Limits& limits) {
  // No keep-alive: the session outlives the exchange, its connection must not.
  SetOption(request, WINHTTP_OPTION_DISABLE_FEATURE,
            WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_KEEP_ALIVE);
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

// One WinHTTP session for every exchange of the object: its connections do
// not outlive an exchange (WINHTTP_DISABLE_KEEP_ALIVE).
struct HttpClient::Session {
  Internet session;
};

HttpClient::HttpClient() : HttpClient(Limits()) {}

HttpClient::HttpClient(Limits limits) : limits_(limits) {}

HttpClient::~HttpClient() = default;

void HttpClient::CloseConnections() {
  session_.reset();
}

void HttpClient::WakeExchange(void* running) {
  ::SetEvent(running);
}

namespace {

// The exchange itself, on the caller's thread. `abort` is set by
// HttpClient::Abort from any thread.
class WinHttpExchange {
 public:
  WinHttpExchange(const detail::HttpUrl& url, const std::optional<DeviceCredentials>& credentials,
                  const HttpClient::Limits& limits, HANDLE abort)
      : url_(url), credentials_(credentials), limits_(limits), abort_(abort),
        deadline_(Clock::now() + limits.exchange_timeout) {}

  // An asynchronous session without proxy, for the exchanges of one client.
  Internet OpenSession() const {
    Internet session(::WinHttpOpen(L"Halvern", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                   WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                   WINHTTP_FLAG_ASYNC));
    if (!session) Fail({HttpFailure::kUnreachable, ::GetLastError()});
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
    Request request(connection.get(), method, Utf8ToWide(url_.target), abort_, deadline_);
    ConfigureRequest(request.Get(), limits_);

    bool answered_challenge = false;
    for (;;) {
      Send(request, post);
      const int status = StatusOf(request.Get());
      if (status == 401 && credentials_ && !answered_challenge && AnswerChallenge(request, method)) {
        answered_challenge = true;
        continue;
      }
      status_line = StatusLineOf(request.Get(), status);
      body = ReadBody(request);
      return status;
    }
  }

  std::string UrlText() const { return url_.Text(); }

 private:
  [[noreturn]] void Fail(const Failure& failure) const {
    switch (failure.kind) {
      case HttpFailure::kAborted:
        throw EHTTPError("HTTP request to " + UrlText() + " aborted", HttpFailure::kAborted);
      case HttpFailure::kTooLarge:
        throw EHTTPError("HTTP answer from " + UrlText() + " exceeds the limit of " +
                             std::to_string(limits_.max_body_size) + " bytes",
                         HttpFailure::kTooLarge);
      default:
        throw EHTTPError("HTTP request to " + UrlText() + " failed: " + ErrorText(failure.error),
                         failure.kind);
    }
  }

  void Check(std::optional<Failure> failure) const {
    if (failure) Fail(*failure);
  }

  // Sends the request (the body with it) and waits for the answer's head.
  void Send(Request& request, const std::string* post) {
    if (post != nullptr && post->size() > UINT32_MAX - 1) {
      throw EHTTPError("HTTP request to " + UrlText() + " failed: the body is too large");
    }
    void* data = post != nullptr && !post->empty() ? const_cast<char*>(post->data())
                                                  : WINHTTP_NO_REQUEST_DATA;
    const DWORD size = post != nullptr ? static_cast<DWORD>(post->size()) : 0;
    Check(request.Await(::WinHttpSendRequest(request.Get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, data,
                                             size, size, reinterpret_cast<DWORD_PTR>(&request.State()))));
    Check(request.Await(::WinHttpReceiveResponse(request.Get(), nullptr)));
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
      Check(request.Await(::WinHttpReadData(request.Get(), state.buffer, want, nullptr)));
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
  HANDLE abort_;
  Clock::time_point deadline_;
};

}  // namespace

void HttpClient::Perform(const std::string& url, const std::string* body, std::string& response) {
  const SplitDeviceUrl device = SplitCredentials(url);
  const detail::HttpUrl parsed = detail::CheckHttpUrl(device.url);
  if (device.credentials) CheckCredentials(*device.credentials);
  if (parsed.secure) {
    // Fails closed until WinHTTP's certificate check follows the policy.
    throw detail::TlsError(parsed.Text(), TlsFailure::kHandshake, parsed.host, std::nullopt,
                           "HTTPS devices are not supported on Windows yet");
  }
  new_connections_ = 0;
  reused_connection_ = false;

  if (aborted_) {
    throw EHTTPError("HTTP request to " + parsed.Text() + " aborted", HttpFailure::kAborted);
  }
  // Abort sets the event while it is here, under the lock.
  const Event abort = NewEvent(true);
  struct Running {
    HttpClient& client;
    Running(HttpClient& owner, HANDLE event) : client(owner) {
      std::lock_guard lock(client.running_lock_);
      client.running_ = event;
      if (client.aborted_) ::SetEvent(event);
    }
    ~Running() {
      std::lock_guard lock(client.running_lock_);
      client.running_ = nullptr;
    }
  } running(*this, abort.get());

  std::string answer;
  std::string status_line;
  WinHttpExchange exchange(parsed, device.credentials, limits_, abort.get());
  if (!session_) session_ = std::make_unique<Session>(Session{exchange.OpenSession()});
  const int status = exchange.Run(session_->session.get(), body, answer, status_line);
  new_connections_ = 1;
  response_code_ = status;
  if (status < 200 || status > 299) {
    throw EHTTPProtocolException(std::move(status_line), status, std::move(answer));
  }
  response = std::move(answer);
}

}  // namespace halvern::platform
