#include "platform/net/detail/TlsSession.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>
#include <optional>

#include "base/Format.h"
#include "platform/net/IpAddress.h"
#include "platform/net/detail/SocketWait.h"

namespace halvern::platform::detail {

namespace {

struct ContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// The newest OpenSSL error of this thread as text, or `fallback`.
std::string OpenSslError(std::string_view fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// OpenSSL writes to the socket with plain send(), which raises SIGPIPE when
// the peer has gone. While one lives, SIGPIPE is blocked on this thread, and
// one that the SSL call caused is taken back before the old mask returns, so
// the call just fails with EPIPE and the process is never killed.
class SigPipeBlock {
 public:
  SigPipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigPipeBlock() {
    if (!was_pending_) {
      sigset_t pending;
      sigpending(&pending);
      const timespec no_wait{};
      if (sigismember(&pending, SIGPIPE) == 1) sigtimedwait(&pipe_, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigPipeBlock(const SigPipeBlock&) = delete;
  SigPipeBlock& operator=(const SigPipeBlock&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool was_pending_ = false;
};

// `name` as "CN=...,O=..." (RFC 2253); "" when it cannot be printed.
std::string NameText(const X509_NAME* name) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253) < 0) return {};
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

std::optional<std::chrono::system_clock::time_point> TimeOf(const ASN1_TIME* time) {
  std::tm parts{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return std::nullopt;
  return std::chrono::system_clock::from_time_t(timegm(&parts));
}

}  // namespace

// One TLS session over one socket. The reader thread reads while other
// threads write, and an SSL object must not be used by two threads at once:
// every SSL call happens under `mutex`, but no thread holds it while waiting
// for the socket. The socket is non-blocking, so an SSL call never blocks;
// when it wants more input or room to write, the caller releases the lock,
// waits with poll, and tries again.
class OpenSslSession final : public TlsSession {
 public:
  using TlsSession::TlsSession;

  void Handshake(const TlsIOHandler& settings, int deadline_ms, TlsServerFacts& server);
  size_t Receive(void* buffer, size_t size, int timeout_ms) override;
  void Send(const void* buffer, size_t size, int stall_timeout_ms) override;
  void CloseGracefully() override;

 private:
  enum class Outcome { kDone, kWantRead, kWantWrite, kEnded, kFailed };

  void CreateContext(const TlsIOHandler& settings);
  void CreateSsl();
  // Classifies the result `result` of an SSL call; the caller holds `mutex_`.
  Outcome Classify(int result, std::string& failure);
  [[noreturn]] void HandshakeFailed(const std::string& reason);
  void NoteServer(TlsServerFacts& server) const;

  std::mutex mutex_;
  std::unique_ptr<SSL_CTX, ContextFree> context_;
  std::unique_ptr<SSL, SslFree> ssl_;
};

void OpenSslSession::CreateContext(const TlsIOHandler& settings) {
  context_.reset(SSL_CTX_new(TLS_client_method()));
  if (!context_) HandshakeFailed(OpenSslError("cannot create the TLS context"));
  const bool v12 = settings.SSLVersions & TlsIOHandler::kTLSv1_2;
  const bool v13 = settings.SSLVersions & TlsIOHandler::kTLSv1_3;
  if (!v12 && !v13) HandshakeFailed("no TLS version is enabled");
  SSL_CTX_set_min_proto_version(context_.get(), v12 ? TLS1_2_VERSION : TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(context_.get(), v13 ? TLS1_3_VERSION : TLS1_2_VERSION);
  SSL_CTX_set_options(context_.get(), SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(context_.get(), SSL_MODE_ENABLE_PARTIAL_WRITE);
  SSL_CTX_set_verify(context_.get(), SSL_VERIFY_PEER, nullptr);
  // Verification is always on; a CA file only adds roots to the system's.
  if (SSL_CTX_set_default_verify_paths(context_.get()) != 1) {
    HandshakeFailed(OpenSslError("cannot load the system's trusted roots"));
  }
  if (!settings.CAFile.empty() &&
      SSL_CTX_load_verify_locations(context_.get(), settings.CAFile.c_str(), nullptr) != 1) {
    HandshakeFailed("cannot load the trusted roots " + settings.CAFile + ": " +
                    OpenSslError("no certificate in it"));
  }
}

// SNI and the name check: a DNS name is matched against the certificate's
// names, an IP address against its IP entries.
void OpenSslSession::CreateSsl() {
  ssl_.reset(SSL_new(context_.get()));
  if (!ssl_ || SSL_set_fd(ssl_.get(), socket_) != 1) {
    HandshakeFailed(OpenSslError("cannot create the TLS session"));
  }
  const std::string name = Unbracketed(host_);
  if (IsIpv4Address(name) || IsIpv6Address(name)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), name.c_str());
    return;
  }
  SSL_set_hostflags(ssl_.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (SSL_set1_host(ssl_.get(), name.c_str()) != 1 ||
      SSL_set_tlsext_host_name(ssl_.get(), name.c_str()) != 1) {
    HandshakeFailed(OpenSslError("cannot set the server name"));
  }
}

[[noreturn]] void OpenSslSession::HandshakeFailed(const std::string& reason) {
  throw ETransportError(Format("TLS handshake with %s failed: %s", {Peer(), reason}));
}

// The server's certificate as it came, whether or not it was trusted: the
// chain a client is given holds it first.
void OpenSslSession::NoteServer(TlsServerFacts& server) const {
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl_.get());
  if (chain == nullptr || sk_X509_num(chain) == 0) return;
  const X509* certificate = sk_X509_value(chain, 0);
  server.protocol = SSL_get_version(ssl_.get());
  server.subject = NameText(X509_get_subject_name(certificate));
  server.issuer = NameText(X509_get_issuer_name(certificate));
  server.expires = TimeOf(X509_get0_notAfter(certificate));
}

void OpenSslSession::Handshake(const TlsIOHandler& settings, int deadline_ms,
                               TlsServerFacts& server) {
  CreateContext(settings);
  CreateSsl();
  const int64_t deadline = detail::DeadlineAfter(deadline_ms);
  for (;;) {
    ERR_clear_error();
    errno = 0;
    std::string failure;
    const SigPipeBlock no_sigpipe;
    const Outcome outcome = Classify(SSL_connect(ssl_.get()), failure);
    if (outcome == Outcome::kDone || outcome == Outcome::kFailed) NoteServer(server);
    if (outcome == Outcome::kDone) return;
    if (outcome == Outcome::kEnded) HandshakeFailed("the server closed the connection");
    if (outcome == Outcome::kFailed) {
      const long verified = SSL_get_verify_result(ssl_.get());
      if (verified != X509_V_OK) failure = X509_verify_cert_error_string(verified);
      HandshakeFailed(failure);
    }
    const short events = outcome == Outcome::kWantRead ? POLLIN : POLLOUT;
    if (!detail::WaitReady(socket_, events, deadline)) {
      HandshakeFailed(Format("no answer within %d ms", {deadline_ms}));
    }
  }
}

OpenSslSession::Outcome OpenSslSession::Classify(int result, std::string& failure) {
  if (result > 0) return Outcome::kDone;
  switch (SSL_get_error(ssl_.get(), result)) {
    case SSL_ERROR_WANT_READ:
      return Outcome::kWantRead;
    case SSL_ERROR_WANT_WRITE:
      return Outcome::kWantWrite;
    case SSL_ERROR_ZERO_RETURN:
      return Outcome::kEnded;
    case SSL_ERROR_SYSCALL:
      // Without a queued error and errno, the socket simply ended.
      if (errno == 0 && ERR_peek_error() == 0) return Outcome::kEnded;
      failure = OpenSslError(errno != 0 ? detail::ErrorText(errno) : "connection ended");
      return Outcome::kFailed;
    default:
      failure = OpenSslError("TLS protocol error");
      return Outcome::kFailed;
  }
}

size_t OpenSslSession::Receive(void* buffer, size_t size, int timeout_ms) {
  const int64_t deadline = detail::DeadlineAfter(timeout_ms);
  const int chunk = static_cast<int>(std::min<size_t>(size, INT32_MAX));
  for (;;) {
    Outcome outcome;
    std::string failure;
    int got = 0;
    {
      std::lock_guard lock(mutex_);
      const SigPipeBlock no_sigpipe;  // reading may answer with a write
      ERR_clear_error();
      errno = 0;
      got = SSL_read(ssl_.get(), buffer, chunk);
      outcome = Classify(got, failure);
    }
    if (outcome == Outcome::kDone) return static_cast<size_t>(got);
    if (outcome == Outcome::kEnded) return 0;
    if (outcome == Outcome::kFailed) {
      throw ETransportError(Format("Reading from %s failed: %s", {Peer(), failure}));
    }
    const short events = outcome == Outcome::kWantRead ? POLLIN : POLLOUT;
    if (!detail::WaitReady(socket_, events, deadline)) {
      throw ETransportError(Format("No data from %s within %d ms", {Peer(), timeout_ms}));
    }
  }
}

void OpenSslSession::Send(const void* buffer, size_t size, int stall_timeout_ms) {
  const auto* next = static_cast<const char*>(buffer);
  while (size > 0) {
    const int chunk = static_cast<int>(std::min<size_t>(size, INT32_MAX));
    Outcome outcome;
    std::string failure;
    int sent = 0;
    {
      std::lock_guard lock(mutex_);
      const SigPipeBlock no_sigpipe;
      ERR_clear_error();
      errno = 0;
      sent = SSL_write(ssl_.get(), next, chunk);
      outcome = Classify(sent, failure);
    }
    if (outcome == Outcome::kDone) {
      next += sent;
      size -= static_cast<size_t>(sent);
      continue;
    }
    if (outcome == Outcome::kEnded || outcome == Outcome::kFailed) {
      throw ETransportError(Format("Writing to %s failed: %s",
                                   {Peer(), failure.empty() ? "connection closed" : failure}));
    }
    // A retried SSL_write must be given the same bytes again, and is.
    const short events = outcome == Outcome::kWantRead ? POLLIN : POLLOUT;
    if (!detail::WaitReady(socket_, events, detail::DeadlineAfter(stall_timeout_ms))) {
      throw EWriteStalled(Peer(), stall_timeout_ms);
    }
  }
}

// Sends close_notify without waiting for the server's.
void OpenSslSession::CloseGracefully() {
  std::lock_guard lock(mutex_);
  const SigPipeBlock no_sigpipe;
  ERR_clear_error();
  SSL_shutdown(ssl_.get());
  ERR_clear_error();
}

std::unique_ptr<TlsSession> OpenTlsSession(NativeSocket socket, const std::string& host,
                                           uint16_t port, const TlsIOHandler& settings,
                                           int deadline_ms, TlsServerFacts& server) {
  auto session = std::make_unique<OpenSslSession>(socket, host, port);
  session->Handshake(settings, deadline_ms, server);
  return session;
}

}  // namespace halvern::platform::detail
