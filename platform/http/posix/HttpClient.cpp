// The device HTTP client on Linux (HttpClient.h), over libcurl with OpenSSL:
// one easy handle on one multi handle per client (its Session), driven by
// Transfer so that Abort can wake it; the device's name looked up by the
// program's own bounded lookup and handed to libcurl (CURLOPT_RESOLVE), so
// that libcurl's resolver is never waited for; the certificate checked in
// OpenSSL's verification callback (the pins, the ca file's roots or the
// system's), which fails the handshake; at most one kept connection.
#include "platform/http/HttpClient.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/Clock.h"
#include "platform/http/DeviceCredentials.h"
#include "platform/http/detail/FailureText.h"
#include "platform/http/detail/HttpUrl.h"
#include "platform/http/posix/CurlOption.h"
#include "platform/net/IpAddress.h"
#include "platform/net/detail/NameLookup.h"

namespace halvern::platform {
namespace {

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlMultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;
using CurlText = std::unique_ptr<char, CurlTextDeleter>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;

// The longest sleep between two looks at a transfer; curl wakes earlier for
// its own time limits, for data and for Abort.
constexpr int kPollMs = 1000;

// curl's buffers for an exchange's answer and for a POST's body (its
// defaults are 16 and 64 KiB): a body of many MiB moves in a quarter or an
// eighth of the system calls.
constexpr long kReceiveBuffer = 256L * 1024;
constexpr long kSendBuffer = 512L * 1024;

// libcurl's global state must be set up once, before any handle, and its
// setup is not thread-safe on its own.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw EHTTPError("Unable to initialise the HTTP client library");
    }
  });
}

// Checks `url`, which holds no user information, by the rules of
// detail::CheckHttpUrl and parses it into a curl URL handle. libcurl reads
// only what the check let through, the same on every system; should it still
// refuse, so does the exchange. Nothing here touches the network.
CurlUrl ParseUrl(const std::string& url, const detail::HttpUrl& checked) {
  CurlUrl parsed(curl_url());
  if (!parsed) throw EHTTPError("Out of memory");
  const CURLUcode rc =
      curl_url_set(parsed.get(), CURLUPART_URL, detail::PercentEncode(url).c_str(), 0);
  if (rc != CURLUE_OK) detail::RefuseUrl(url, curl_url_strerror(rc));

  char* raw = nullptr;
  curl_url_get(parsed.get(), CURLUPART_SCHEME, &raw, 0);
  const CurlText scheme(raw);
  raw = nullptr;
  curl_url_get(parsed.get(), CURLUPART_HOST, &raw, 0);
  const CurlText host(raw);
  const std::string_view expected = checked.secure ? "https" : "http";
  if (!scheme || std::string_view(scheme.get()) != expected || !host || *host == '\0') {
    detail::RefuseUrl(url, detail::kOnlyHttp);
  }
  return parsed;
}

std::string UrlText(CURLU* url) {
  char* raw = nullptr;
  curl_url_get(url, CURLUPART_URL, &raw, 0);
  const CurlText text(raw);
  return text ? std::string(text.get()) : std::string();
}

// What the callbacks collect during one exchange.
struct Answer {
  CURL* easy = nullptr;
  size_t max_body_size = 0;
  bool body_too_large = false;
  std::string body;
  std::string status_line;  // of the last answer seen, interim ones included
};

// Enforces the body cap here: a chunked body announces no length, so
// CURLOPT_MAXFILESIZE_LARGE alone would let it grow without bound.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* answer = static_cast<Answer*>(user);
  const size_t bytes = size * count;
  if (bytes > answer->max_body_size - answer->body.size()) {
    answer->body_too_large = true;
    return 0;  // makes curl stop with CURLE_WRITE_ERROR
  }
  if (answer->body.capacity() == 0) {
    // A body that announces its length within the cap gets its buffer at
    // once, so growing it never holds two copies.
    curl_off_t length = -1;
    curl_easy_getinfo(answer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > 0 && static_cast<uint64_t>(length) <= answer->max_body_size) {
      answer->body.reserve(static_cast<size_t>(length));
    }
  }
  answer->body.append(data, bytes);
  return bytes;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* answer = static_cast<Answer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    answer->status_line = line;
  }
  return size * count;
}

// What the certificate check of one https exchange needs and finds. It
// lives on Perform's stack; OpenSSL reaches it through the callbacks' data.
struct TlsCheck {
  const ConnectionPolicy* policy = nullptr;
  std::string host;  // the URL's host, brackets removed: the name to check
  TlsFailure failure = TlsFailure::kNone;
  std::optional<CertificateFingerprint> seen;  // of the device's own certificate
};

std::optional<CertificateFingerprint> FingerprintOf(X509* certificate) {
  CertificateFingerprint fingerprint{};
  unsigned int size = 0;
  if (certificate == nullptr ||
      X509_digest(certificate, EVP_sha256(), fingerprint.data(), &size) != 1 ||
      size != fingerprint.size()) {
    return std::nullopt;
  }
  return fingerprint;
}

TlsFailure FailureOf(int verify_error) {
  switch (verify_error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return TlsFailure::kExpired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return TlsFailure::kNotYetValid;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return TlsFailure::kNameMismatch;
    default:
      return TlsFailure::kNotTrusted;
  }
}

// OpenSSL's whole check of the device's certificate, in place of its own
// (SSL_CTX_set_cert_verify_callback): called once in every full handshake,
// before the handshake completes and so before any byte of the request. A 0
// fails the handshake. With pins only the leaf's fingerprint counts; else
// OpenSSL's chain check runs with the host name set (OnSslContext), and only
// what failed is noted.
int CheckCertificate(X509_STORE_CTX* store, void* data) {
  auto* check = static_cast<TlsCheck*>(data);
  check->seen = FingerprintOf(X509_STORE_CTX_get0_cert(store));
  if (!check->seen) {
    check->failure = TlsFailure::kNotTrusted;
    return 0;
  }
  const std::vector<CertificateFingerprint>& pins = check->policy->pins;
  if (!pins.empty()) {
    if (std::find(pins.begin(), pins.end(), *check->seen) != pins.end()) return 1;
    check->failure = TlsFailure::kPinMismatch;
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return 0;
  }
  if (X509_verify_cert(store) == 1) return 1;
  check->failure = FailureOf(X509_STORE_CTX_get_error(store));
  return 0;
}

// libcurl's hook into each new TLS context (CURLOPT_SSL_CTX_FUNCTION): TLS
// 1.2 at least, the peer always verified, by CheckCertificate, and the name
// to check unless pinned. Whatever fails here fails the connection.
CURLcode OnSslContext(CURL*, void* context, void* data) {
  auto* ctx = static_cast<SSL_CTX*>(context);
  auto* check = static_cast<TlsCheck*>(data);
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) return CURLE_SSL_CIPHER;
  // A kept connection is never checked again: no renegotiation may ask for
  // a new certificate when `check` is gone.
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  if (check->policy->pins.empty()) {
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
    // An IP address is checked against the certificate's IP addresses, any
    // other host against its DNS names.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, check->host.c_str()) != 1 &&
        X509_VERIFY_PARAM_set1_host(param, check->host.c_str(), 0) != 1) {
      return CURLE_SSL_CERTPROBLEM;
    }
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx, &CheckCertificate, check);
  return CURLE_OK;
}

// Whether `host` (as CheckHttpUrl found it) is an IPv4 or IPv6 address
// rather than a name to look up.
bool IsAddress(const std::string& host) {
  return IsIpv4Address(host) || IsIpv6Address(Unbracketed(host));
}

using detail::SetOption;

// The addresses found, as CURLOPT_RESOLVE takes them: "host:port:a,b", an
// IPv6 address in brackets.
std::string ResolveEntry(const detail::HttpUrl& url, const addrinfo* addresses) {
  std::string entry = url.host + ":" + std::to_string(url.port) + ":";
  for (const addrinfo* address = addresses; address != nullptr; address = address->ai_next) {
    char text[NI_MAXHOST];
    if (getnameinfo(address->ai_addr, address->ai_addrlen, text, sizeof text, nullptr, 0,
                    NI_NUMERICHOST) != 0) {
      continue;
    }
    if (entry.back() != ':') entry += ',';
    entry += address->ai_family == AF_INET6 ? "[" + std::string(text) + "]" : std::string(text);
  }
  return entry;
}

// A device written by name is looked up here, not by libcurl: the lookup is
// bounded by the connection's bound and given up at Abort, where libcurl
// would wait for its resolver thread when the transfer ends (a name server
// that never answers held a request three times its bound, and a stop as
// long). libcurl is handed the addresses found, in place of any an earlier
// exchange handed it. Raises as a failed connection: the lookup's running
// out of time is kTimedOut, a name without an address kUnreachable.
CurlList ResolveDevice(CURL* h, const detail::HttpUrl& url, std::chrono::milliseconds bound,
                       const StopToken& stop, const std::string& shown) {
  if (IsAddress(url.host)) return nullptr;
  const int64_t start = NowMs();
  const detail::LookupResult found =
      detail::LookUp(url.host, url.port, start + bound.count(), stop);
  if (stop.StopRequested()) {
    throw detail::AbortedError(shown);
  }
  if (!found.addresses) {
    if (NowMs() - start >= bound.count()) {
      throw detail::FailedError(shown,
                                "Resolving " + url.host + " timed out after " +
                                    std::to_string(bound.count()) + " ms",
                                HttpFailure::kTimedOut);
    }
    throw detail::FailedError(shown,
                              "Could not resolve host: " + url.host + " (" + found.failure + ")");
  }
  const std::string forget = "-" + url.host + ":" + std::to_string(url.port);
  CurlList entries(curl_slist_append(nullptr, forget.c_str()));
  if (!entries ||
      !curl_slist_append(entries.get(), ResolveEntry(url, found.addresses.get()).c_str())) {
    throw EHTTPError("Out of memory");
  }
  SetOption(h, CURLOPT_RESOLVE, entries.get());
  return entries;
}

// libcurl's results of a TLS handshake that failed beyond our own check.
bool IsTlsFailure(CURLcode rc) {
  return rc == CURLE_SSL_CONNECT_ERROR || rc == CURLE_PEER_FAILED_VERIFICATION ||
         rc == CURLE_SSL_CIPHER || rc == CURLE_SSL_CERTPROBLEM || rc == CURLE_SSL_CACERT_BADFILE;
}

// The TLS settings of an https exchange; `check` must outlive the transfer.
// Pinned, libcurl's own verification is off (the issuer and name are not
// checked): CheckCertificate, which OnSslContext installs for every
// connection or fails it, is then the only check, and it cannot be skipped.
void ConfigureTls(CURL* h, TlsCheck& check) {
  SetOption(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  SetOption(h, CURLOPT_SSL_CTX_FUNCTION, &OnSslContext);
  SetOption(h, CURLOPT_SSL_CTX_DATA, &check);
  // Every new connection shows and checks the certificate: a resumed
  // session would skip the check, and might come from another device at the
  // same address.
  SetOption(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  const bool pinned = !check.policy->pins.empty();
  SetOption(h, CURLOPT_SSL_VERIFYPEER, pinned ? 0L : 1L);
  SetOption(h, CURLOPT_SSL_VERIFYHOST, pinned ? 0L : 2L);
  if (!pinned && !check.policy->ca_file.empty()) {
    SetOption(h, CURLOPT_CAINFO, check.policy->ca_file.c_str());
    SetOption(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
}

// Whether the exchange may use a kept connection, and whether its
// connection may be kept: none without keep-alive; with it, a GET may use
// one (libcurl sends it once more on a fresh connection when the kept one
// turns out closed before any byte of the answer), a POST opens a fresh one,
// so that it is never sent twice, which may then be kept.
void ConfigureConnection(CURL* h, const ConnectionPolicy& policy, bool post) {
  if (policy.keep_alive_seconds <= 0) {
    // A fresh connection per exchange, closed after it: nothing of one
    // exchange's connection reaches the next.
    SetOption(h, CURLOPT_FRESH_CONNECT, 1L);
    SetOption(h, CURLOPT_FORBID_REUSE, 1L);
    return;
  }
  SetOption(h, CURLOPT_MAXAGE_CONN, static_cast<long>(policy.keep_alive_seconds));
  if (post) SetOption(h, CURLOPT_FRESH_CONNECT, 1L);
}

// Everything an exchange needs but its method: where to, what is allowed, its
// bounds, and where the answer goes. `url`, `answer` and `error` must outlive
// the transfer.
void ConfigureExchange(CURL* h, CURLU* url, const detail::HttpUrl& checked,
                       const HttpClient::Limits& limits, Answer& answer, char* error) {
  SetOption(h, CURLOPT_CURLU, url);
  SetOption(h, CURLOPT_PROTOCOLS_STR, "http,https");
  SetOption(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  SetOption(h, CURLOPT_FOLLOWLOCATION, 0L);
  SetOption(h, CURLOPT_NOPROXY, "*");
  SetOption(h, CURLOPT_NOSIGNAL, 1L);
  // Every exchange looks its device's name up afresh: the multi handle would
  // otherwise keep an address for 60 s, and miss a device that got a new
  // one (DHCP). An address written as such has nothing to go stale, and
  // keeps the cache: filling it anew costs a relayed request 2% of its work.
  if (!IsAddress(checked.host)) SetOption(h, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
  SetOption(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  SetOption(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  SetOption(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.exchange_timeout.count()));
  SetOption(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body_size));
  // A large answer (a snapshot) arrives in fewer, larger reads.
  SetOption(h, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  SetOption(h, CURLOPT_WRITEFUNCTION, &OnBody);
  SetOption(h, CURLOPT_WRITEDATA, &answer);
  SetOption(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  SetOption(h, CURLOPT_HEADERDATA, &answer);
  SetOption(h, CURLOPT_ERRORBUFFER, error);
}

// Makes the exchange a POST of `body`'s bytes. The returned header list and
// `body` must outlive the transfer.
CurlList ConfigurePost(CURL* h, const std::string& body) {
  // Without this curl waits up to a second for "100 Continue" before sending
  // a larger body; devices rarely answer it.
  CurlList headers(curl_slist_append(nullptr, "Expect:"));
  if (!headers) throw EHTTPError("Out of memory");
  SetOption(h, CURLOPT_HTTPHEADER, headers.get());
  SetOption(h, CURLOPT_POST, 1L);
  SetOption(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  SetOption(h, CURLOPT_POSTFIELDS, body.data());
  // A large body (a firmware) goes out in fewer, larger writes.
  SetOption(h, CURLOPT_UPLOAD_BUFFERSIZE, kSendBuffer);
  return headers;
}

// Lets the exchange on `handle` answer the device's request for
// authentication, Basic or Digest, with `credentials`. libcurl sends them only
// when the device asks, and only to the host of the URL it was given: it
// follows no redirect and uses no proxy here, and this keeps it from
// sending them to any other host.
void UseCredentials(CURL* handle, const DeviceCredentials& credentials) {
  CheckCredentials(credentials);
  SetOption(handle, CURLOPT_USERNAME, credentials.user.c_str());
  SetOption(handle, CURLOPT_PASSWORD, credentials.password.c_str());
  // Several methods: libcurl asks first and answers the one the device names.
  SetOption(handle, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
  SetOption(handle, CURLOPT_UNRESTRICTED_AUTH, 0L);
}

}  // namespace

// One easy handle, reset before each exchange, on one multi handle (so that
// Abort can wake a transfer from another thread). The names it looked up
// never outlive an exchange (CURLOPT_DNS_CACHE_TIMEOUT); its connections only
// under a policy that keeps them (ConfigureConnection), and they close with
// the handles.
struct HttpClient::Session {
  CurlEasy easy;
  CurlMulti multi;
};

void HttpClient::SessionDeleter::operator()(Session* session) const {
  delete session;
}

// Runs the transfer of the session's easy handle on its multi handle, so
// that Abort can wake it from another thread; returns curl's result of the
// transfer.
int HttpClient::Transfer() {
  CURL* const easy = session_->easy.get();
  CURLM* const multi = session_->multi.get();
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
    throw EHTTPError("Unable to set up the HTTP client");
  }
  {
    std::lock_guard lock(running_lock_);
    wake_running_ = [multi] { curl_multi_wakeup(multi); };
  }
  CURLcode result = CURLE_ABORTED_BY_CALLBACK;
  int running = 1;
  while (!aborted_ && curl_multi_perform(multi, &running) == CURLM_OK && running > 0) {
    curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
  }
  {
    std::lock_guard lock(running_lock_);
    wake_running_ = nullptr;
  }
  int left = 0;
  while (const CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE) result = message->data.result;
  }
  if (aborted_) result = CURLE_ABORTED_BY_CALLBACK;
  curl_multi_remove_handle(multi, easy);
  return result;
}

void HttpClient::Perform(const std::string& url, const std::string* body, std::string& response) {
  const SplitDeviceUrl device = SplitCredentials(url);
  const detail::HttpUrl checked = detail::CheckHttpUrl(device.url);
  const CurlUrl parsed = ParseUrl(device.url, checked);
  InitCurlOnce();
  new_connections_ = 0;
  reused_connection_ = false;
  seen_certificate_.reset();
  if (!session_) {
    Session session{CurlEasy(curl_easy_init()), CurlMulti(curl_multi_init())};
    if (!session.easy || !session.multi) throw EHTTPError("Unable to set up the HTTP client");
    // One kept connection per client (per device): a POST's fresh one takes
    // the place of the GET's, and a GET whose kept connection died is resent
    // once, on a fresh one, never on another dead one from a pool.
    curl_multi_setopt(session.multi.get(), CURLMOPT_MAXCONNECTS, 1L);
    session_.reset(new Session(std::move(session)));
  }
  CURL* const handle = session_->easy.get();
  // The handle points into this call's buffers until it is reset: reset it
  // on every way out, so the next exchange starts from curl's defaults.
  const std::unique_ptr<CURL, void (*)(CURL*)> reset_after(handle, curl_easy_reset);

  Answer answer;
  answer.easy = handle;
  answer.max_body_size = limits_.max_body_size;
  char error[CURL_ERROR_SIZE] = {};
  ConfigureExchange(handle, parsed.get(), checked, limits_, answer, error);
  const CurlList resolved = ResolveDevice(handle, checked, limits_.connect_timeout, abort_.Token(),
                                          UrlText(parsed.get()));
  ConfigureConnection(handle, policy_, body != nullptr);
  TlsCheck tls{.policy = &policy_, .host = checked.CertificateHost(), .failure = {}, .seen = {}};
  if (checked.secure) ConfigureTls(handle, tls);
  const CurlList headers = body != nullptr ? ConfigurePost(handle, *body) : nullptr;
  if (device.credentials) UseCredentials(handle, *device.credentials);

  const auto rc = static_cast<CURLcode>(Transfer());
  long connects = 0;
  curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &connects);
  new_connections_ = static_cast<int>(connects);
  seen_certificate_ = tls.seen;
  if (rc == CURLE_ABORTED_BY_CALLBACK) {
    throw detail::AbortedError(UrlText(parsed.get()));
  }
  if (answer.body_too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    throw detail::TooLargeError(UrlText(parsed.get()), limits_.max_body_size);
  }
  if (rc != CURLE_OK) {
    const std::string reason = error[0] != '\0' ? error : curl_easy_strerror(rc);
    if (tls.failure != TlsFailure::kNone || IsTlsFailure(rc)) {
      throw detail::TlsError(UrlText(parsed.get()), tls.failure, tls.host, tls.seen, reason);
    }
    throw detail::FailedError(
        UrlText(parsed.get()), reason,
        rc == CURLE_OPERATION_TIMEDOUT ? HttpFailure::kTimedOut : HttpFailure::kUnreachable);
  }

  reused_connection_ = connects == 0;
  long code = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
  response_code_ = static_cast<int>(code);
  if (code < 200 || code > 299) {
    std::string message =
        answer.status_line.empty() ? "HTTP status " + std::to_string(code) : answer.status_line;
    throw EHTTPProtocolException(std::move(message), response_code_, std::move(answer.body));
  }
  response = std::move(answer.body);
}

}  // namespace halvern::platform
