#include "platform/net/detail/TlsSession.h"

// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <subauth.h>
#define SECURITY_WIN32
#include <security.h>
#define SCHANNEL_USE_BLACKLISTS  // SCH_CREDENTIALS
#include <schannel.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/Format.h"
#include "platform/net/IpAddress.h"
#include "platform/net/detail/Socket.h"
#include "platform/net/detail/SocketWait.h"
#include "platform/net/win/CertificateCheck.h"
#include "platform/system/win/WideText.h"

namespace halvern::platform::detail {

namespace {

// Largest handshake flight or record the input buffer grows to; a server
// that needs more is refused rather than let grow the buffer without end.
constexpr size_t kMaxInput = 1024 * 1024;
constexpr size_t kInputChunk = 32 * 1024;
// How long CloseGracefully waits for a write in progress before it gives up
// the close_notify: a record must not be cut by another.
constexpr auto kCloseWait = std::chrono::seconds(1);

constexpr DWORD kRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                           ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                           ISC_REQ_MANUAL_CRED_VALIDATION;

struct CredentialsFree {
  void operator()(CredHandle* handle) const {
    FreeCredentialsHandle(handle);
    delete handle;
  }
};
using Credentials = std::unique_ptr<CredHandle, CredentialsFree>;

struct ContextFree {
  void operator()(CtxtHandle* handle) const {
    DeleteSecurityContext(handle);
    delete handle;
  }
};
using Context = std::unique_ptr<CtxtHandle, ContextFree>;

// A token that SSPI allocated (ISC_REQ_ALLOCATE_MEMORY), freed with it.
struct TokenFree {
  void operator()(void* token) const { FreeContextBuffer(token); }
};
using Token = std::unique_ptr<void, TokenFree>;

DWORD EnabledProtocols(uint8_t versions) {
  DWORD enabled = 0;
  if (versions & TlsIOHandler::kTLSv1_2) enabled |= SP_PROT_TLS1_2_CLIENT;
  if (versions & TlsIOHandler::kTLSv1_3) enabled |= SP_PROT_TLS1_3_CLIENT;
  return enabled;
}

// Schannel's client credentials: no client certificate, and no check of the
// server's certificate by Schannel itself (ours follows the handshake).
// SCH_CREDENTIALS (Windows 10 1809 and later) knows TLS 1.3; older systems
// only take SCHANNEL_CRED, which cannot offer it.
Credentials AcquireCredentials(DWORD enabled, SECURITY_STATUS& status) {
  const DWORD flags =
      SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
  auto handle = std::make_unique<CredHandle>();
  TimeStamp expiry{};
  TLS_PARAMETERS parameters{};
  parameters.grbitDisabledProtocols = ~enabled;
  SCH_CREDENTIALS modern{};
  modern.dwVersion = SCH_CREDENTIALS_VERSION;
  modern.dwFlags = flags;
  modern.cTlsParameters = 1;
  modern.pTlsParameters = &parameters;
  wchar_t package[] = UNISP_NAME_W;
  status = AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &modern,
                                     nullptr, nullptr, handle.get(), &expiry);
  if (status != SEC_E_OK) {
    SCHANNEL_CRED legacy{};
    legacy.dwVersion = SCHANNEL_CRED_VERSION;
    legacy.dwFlags = flags;
    legacy.grbitEnabledProtocols = enabled;
    status = AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &legacy,
                                       nullptr, nullptr, handle.get(), &expiry);
  }
  if (status != SEC_E_OK) return nullptr;
  return Credentials(handle.release());
}

}  // namespace

// One TLS session over one socket, on Schannel. Schannel only transforms
// bytes; the session moves them over the socket itself, through the socket
// calls whose waits the transport's ShutDown ends (detail/Socket.h).
//
// Threads: one reader (Receive) and one writer (Send, CloseGracefully) at a
// time. Every SSPI call on the context happens under `context_mutex_`, held
// only for the call. Records leave in the order they were made: a writer
// holds `send_mutex_` from making a record until it is sent (waits for room
// included), and so does the reader while it answers a post-handshake
// message. Lock order: send, then context. The input buffers belong to the
// reading thread (the connecting one during Attach).
class SchannelSession final : public TlsSession {
 public:
  using TlsSession::TlsSession;

  // Runs the handshake and checks the certificate by `settings`; without
  // `check` the certificate is only taken (PresentedCertificate), for a
  // caller that judges it by rules of its own.
  void Handshake(const TlsIOHandler& settings, int deadline_ms, TlsServerFacts& server,
                 bool check = true);
  CertContext PresentedCertificate();
  size_t Receive(void* buffer, size_t size, int timeout_ms) override;
  void Send(const void* buffer, size_t size, int stall_timeout_ms) override;
  void CloseGracefully() override;

 private:
  using Outcome = detail::Transfer::Outcome;
  // One call of InitializeSecurityContext: its status, the token to send,
  // and how many input bytes at the end it left unused.
  struct Step {
    SECURITY_STATUS status = SEC_E_OK;
    Token token;
    DWORD token_size = 0;
    DWORD extra = 0;
  };

  [[noreturn]] void HandshakeFailed(const std::string& reason) const;
  [[noreturn]] void ReadFailed(const std::string& reason) const;
  void Verify(const TlsIOHandler& settings, TlsServerFacts& server);
  void NoteServer(PCCERT_CONTEXT certificate, TlsServerFacts& server);
  // Runs InitializeSecurityContext until it completes, on the buffered input
  // and what arrives before `deadline`; `failure` says why when it fails.
  Outcome Negotiate(int64_t deadline, std::string& failure);
  Step NegotiateStep();
  bool PostHandshake(int64_t deadline, int timeout_ms);
  SECURITY_STATUS Decrypt();
  // Drops the used input, keeping its last `extra` bytes.
  void KeepExtra(DWORD extra);
  // Appends what the socket has to the input, waiting until `deadline`.
  Outcome ReadMore(int64_t deadline, std::string& failure);
  // Writes all bytes. A wait for room ends at `deadline`, or when
  // `stall_ms` is not negative, `stall_ms` after it began.
  Outcome SendAll(const char* data, size_t size, int64_t deadline, int stall_ms,
                  std::string& failure);
  DWORD AgreedProtocol();

  std::wstring target_;
  Credentials credentials_;
  std::mutex context_mutex_;
  Context context_;  // made by the first step of the handshake
  SecPkgContext_StreamSizes sizes_{};
  std::timed_mutex send_mutex_;
  std::vector<char> record_;  // guarded by send_mutex_

  // Reader-owned: received bytes not decrypted yet, decrypted ones not
  // handed out yet, and whether the server's close_notify has come.
  std::vector<char> input_;
  std::string plain_;
  size_t plain_taken_ = 0;
  bool ended_ = false;
};

[[noreturn]] void SchannelSession::HandshakeFailed(const std::string& reason) const {
  throw ETransportError(Format("TLS handshake with %s failed: %s", {Peer(), reason}));
}

[[noreturn]] void SchannelSession::ReadFailed(const std::string& reason) const {
  throw ETransportError(Format("Reading from %s failed: %s", {Peer(), reason}));
}

void SchannelSession::Handshake(const TlsIOHandler& settings, int deadline_ms,
                                TlsServerFacts& server, bool check) {
  const DWORD enabled = EnabledProtocols(settings.SSLVersions);
  if (enabled == 0) HandshakeFailed("no TLS version is enabled");
  SECURITY_STATUS status = SEC_E_OK;
  credentials_ = AcquireCredentials(enabled, status);
  if (!credentials_) HandshakeFailed(win::SystemErrorText(static_cast<DWORD>(status)));
  target_ = win::Utf8ToWide(Unbracketed(host_));
  std::string failure;
  switch (Negotiate(detail::DeadlineAfter(deadline_ms), failure)) {
    case Outcome::kDone:
      break;
    case Outcome::kTimedOut:
      HandshakeFailed(Format("no answer within %d ms", {deadline_ms}));
    case Outcome::kEnded:
      HandshakeFailed("the server closed the connection");
    case Outcome::kFailed:
      HandshakeFailed(failure);
  }
  // Not every Schannel honours the versions it was given (Wine's ignores
  // them): the one agreed on is checked as well.
  if ((AgreedProtocol() & enabled) == 0) HandshakeFailed("unsupported protocol");
  if (!check) {
    NoteServer(PresentedCertificate().get(), server);
    return;
  }
  Verify(settings, server);
  status = QueryContextAttributesW(context_.get(), SECPKG_ATTR_STREAM_SIZES, &sizes_);
  if (status != SEC_E_OK) HandshakeFailed(win::SystemErrorText(static_cast<DWORD>(status)));
}

// Schannel was told to leave the certificate to us: the chain and the name
// are checked here, before a byte of data goes out.
void SchannelSession::Verify(const TlsIOHandler& settings, TlsServerFacts& server) {
  detail::CertStore extra_roots;
  if (!settings.CAFile.empty()) {
    std::string failure;
    extra_roots = detail::LoadPemCertificates(settings.CAFile, failure);
    if (!extra_roots) {
      HandshakeFailed("cannot load the trusted roots " + settings.CAFile + ": " + failure);
    }
  }
  const detail::CertContext certificate = PresentedCertificate();
  NoteServer(certificate.get(), server);
  const std::string failure =
      detail::CheckServerCertificate(certificate.get(), Unbracketed(host_), extra_roots.get());
  if (!failure.empty()) HandshakeFailed(failure);
}

CertContext SchannelSession::PresentedCertificate() {
  PCCERT_CONTEXT presented = nullptr;
  const SECURITY_STATUS status =
      QueryContextAttributesW(context_.get(), SECPKG_ATTR_REMOTE_CERT_CONTEXT, &presented);
  if (status != SEC_E_OK || presented == nullptr) {
    HandshakeFailed("the server presented no certificate");
  }
  return CertContext(presented);
}

// The certificate as the server presented it, before it is checked.
void SchannelSession::NoteServer(PCCERT_CONTEXT certificate, TlsServerFacts& server) {
  switch (AgreedProtocol()) {
    case SP_PROT_TLS1_2_CLIENT:
      server.protocol = "TLSv1.2";
      break;
    case SP_PROT_TLS1_3_CLIENT:
      server.protocol = "TLSv1.3";
      break;
    default:
      server.protocol = "TLS";
      break;
  }
  server.subject = detail::CertificateNameText(certificate->pCertInfo->Subject);
  server.issuer = detail::CertificateNameText(certificate->pCertInfo->Issuer);
  // FILETIME counts 100 ns steps from 1601; the system clock, seconds from 1970.
  constexpr uint64_t kSteps1601To1970 = 116444736000000000ULL;
  const FILETIME& after = certificate->pCertInfo->NotAfter;
  const uint64_t steps = (uint64_t{after.dwHighDateTime} << 32) | after.dwLowDateTime;
  if (steps >= kSteps1601To1970) {
    server.expires = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds((steps - kSteps1601To1970) * 100)));
  }
}

SchannelSession::Outcome SchannelSession::Negotiate(int64_t deadline,
                                                                std::string& failure) {
  bool need_input = false;
  for (;;) {
    if (need_input) {
      if (input_.size() >= kMaxInput) {
        failure = "the server's handshake messages are too large";
        return Outcome::kFailed;
      }
      const Outcome read = ReadMore(deadline, failure);
      if (read != Outcome::kDone) return read;
    }
    std::unique_lock send(send_mutex_);
    const Step step = NegotiateStep();
    if (step.token_size > 0) {
      const Outcome sent = SendAll(static_cast<const char*>(step.token.get()), step.token_size,
                                   deadline, -1, failure);
      if (sent != Outcome::kDone) return sent;
    }
    send.unlock();
    if (step.status == SEC_E_INCOMPLETE_MESSAGE) {
      need_input = true;
      continue;
    }
    if (step.status == SEC_E_OK) {
      KeepExtra(step.extra);
      return Outcome::kDone;
    }
    if (step.status == SEC_I_CONTINUE_NEEDED || step.status == SEC_I_INCOMPLETE_CREDENTIALS) {
      KeepExtra(step.extra);
      need_input = input_.empty();
      continue;
    }
    failure = win::SystemErrorText(static_cast<DWORD>(step.status));
    return Outcome::kFailed;
  }
}

SchannelSession::Step SchannelSession::NegotiateStep() {
  SecBuffer in[2] = {{static_cast<ULONG>(input_.size()), SECBUFFER_TOKEN, input_.data()},
                     {0, SECBUFFER_EMPTY, nullptr}};
  SecBufferDesc in_list{SECBUFFER_VERSION, 2, in};
  SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
  SecBufferDesc out_list{SECBUFFER_VERSION, 1, out};
  ULONG attributes = 0;
  Step step;
  std::lock_guard lock(context_mutex_);
  if (!context_) {
    auto context = std::make_unique<CtxtHandle>();
    step.status =
        InitializeSecurityContextW(credentials_.get(), nullptr, target_.data(), kRequest, 0, 0,
                                   nullptr, 0, context.get(), &out_list, &attributes, nullptr);
    if (step.status == SEC_E_OK || step.status == SEC_I_CONTINUE_NEEDED) {
      context_.reset(context.release());
    }
  } else {
    step.status =
        InitializeSecurityContextW(credentials_.get(), context_.get(), target_.data(), kRequest, 0,
                                   0, &in_list, 0, nullptr, &out_list, &attributes, nullptr);
  }
  step.token.reset(out[0].pvBuffer);
  step.token_size = out[0].pvBuffer != nullptr ? out[0].cbBuffer : 0;
  step.extra = in[1].BufferType == SECBUFFER_EXTRA ? in[1].cbBuffer : 0;
  return step;
}

void SchannelSession::KeepExtra(DWORD extra) {
  const size_t keep = std::min<size_t>(extra, input_.size());
  input_.erase(input_.begin(), input_.end() - static_cast<std::ptrdiff_t>(keep));
}

SchannelSession::Outcome SchannelSession::ReadMore(int64_t deadline,
                                                               std::string& failure) {
  const size_t used = input_.size();
  input_.resize(used + kInputChunk);
  const detail::Transfer got =
      detail::ReceiveSome(socket_, input_.data() + used, kInputChunk, deadline);
  input_.resize(used + got.bytes);
  if (got.outcome == Outcome::kFailed) failure = detail::ErrorText(got.error);
  return got.outcome;
}

SchannelSession::Outcome SchannelSession::SendAll(const char* data, size_t size,
                                                              int64_t deadline, int stall_ms,
                                                              std::string& failure) {
  while (size > 0) {
    const detail::Transfer sent = detail::SendSome(
        socket_, data, size, stall_ms < 0 ? deadline : detail::DeadlineAfter(stall_ms));
    if (sent.outcome != Outcome::kDone) {
      if (sent.outcome == Outcome::kFailed) failure = detail::ErrorText(sent.error);
      return sent.outcome;
    }
    data += sent.bytes;
    size -= sent.bytes;
  }
  return Outcome::kDone;
}

// Decrypts the first record of the input in place; its plain text goes to
// `plain_` and the bytes after it stay in the input.
SECURITY_STATUS SchannelSession::Decrypt() {
  SecBuffer buffers[4] = {{static_cast<ULONG>(input_.size()), SECBUFFER_DATA, input_.data()},
                          {0, SECBUFFER_EMPTY, nullptr},
                          {0, SECBUFFER_EMPTY, nullptr},
                          {0, SECBUFFER_EMPTY, nullptr}};
  SecBufferDesc list{SECBUFFER_VERSION, 4, buffers};
  SECURITY_STATUS status;
  {
    std::lock_guard lock(context_mutex_);
    status = DecryptMessage(context_.get(), &list, 0, nullptr);
  }
  if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE && status != SEC_I_CONTEXT_EXPIRED) {
    return status;
  }
  DWORD extra = 0;
  for (const SecBuffer& buffer : buffers) {
    if (buffer.BufferType == SECBUFFER_DATA && buffer.pvBuffer != nullptr) {
      plain_.assign(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
      plain_taken_ = 0;
    }
    if (buffer.BufferType == SECBUFFER_EXTRA) extra = buffer.cbBuffer;
  }
  KeepExtra(extra);
  return status;
}

// The SP_PROT_* bit of the version agreed on; 0 when Schannel does not say.
DWORD SchannelSession::AgreedProtocol() {
  SecPkgContext_ConnectionInfo info{};
  std::lock_guard lock(context_mutex_);
  if (QueryContextAttributesW(context_.get(), SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK) {
    return 0;
  }
  return info.dwProtocol;
}

// A handshake message after the handshake. Under TLS 1.3 that is a session
// ticket or a key update, which Schannel hands back to
// InitializeSecurityContext; under TLS 1.2 it is a renegotiation, which is
// refused as OpenSSL's client here refuses it. False when the stream ended.
bool SchannelSession::PostHandshake(int64_t deadline, int timeout_ms) {
  if ((AgreedProtocol() & SP_PROT_TLS1_3_CLIENT) == 0)
    ReadFailed("the server asked for a renegotiation, which is refused");
  std::string failure;
  switch (Negotiate(deadline, failure)) {
    case Outcome::kDone:
      return true;
    case Outcome::kEnded:
      return false;
    case Outcome::kTimedOut:
      throw ETransportError(Format("No data from %s within %d ms", {Peer(), timeout_ms}));
    case Outcome::kFailed:
      break;
  }
  ReadFailed(failure);
}

size_t SchannelSession::Receive(void* buffer, size_t size, int timeout_ms) {
  const int64_t deadline = detail::DeadlineAfter(timeout_ms);
  for (;;) {
    if (plain_taken_ < plain_.size()) {
      const size_t take = std::min(size, plain_.size() - plain_taken_);
      std::memcpy(buffer, plain_.data() + plain_taken_, take);
      plain_taken_ += take;
      return take;
    }
    if (ended_) return 0;
    if (!input_.empty()) {
      const SECURITY_STATUS status = Decrypt();
      if (status == SEC_E_OK) continue;
      if (status == SEC_I_CONTEXT_EXPIRED) {  // the server's close_notify
        ended_ = true;
        continue;
      }
      if (status == SEC_I_RENEGOTIATE) {
        if (!PostHandshake(deadline, timeout_ms)) return 0;
        continue;
      }
      if (status != SEC_E_INCOMPLETE_MESSAGE) {
        ReadFailed(win::SystemErrorText(static_cast<DWORD>(status)));
      }
      if (input_.size() >= kMaxInput) ReadFailed("a record is too large");
    }
    std::string failure;
    switch (ReadMore(deadline, failure)) {
      case Outcome::kDone:
        continue;
      case Outcome::kEnded:
        return 0;
      case Outcome::kTimedOut:
        throw ETransportError(Format("No data from %s within %d ms", {Peer(), timeout_ms}));
      case Outcome::kFailed:
        ReadFailed(failure);
    }
  }
}

void SchannelSession::Send(const void* buffer, size_t size, int stall_timeout_ms) {
  std::lock_guard send(send_mutex_);
  const auto* next = static_cast<const char*>(buffer);
  while (size > 0) {
    const size_t chunk = std::min<size_t>(size, sizes_.cbMaximumMessage);
    record_.resize(sizes_.cbHeader + chunk + sizes_.cbTrailer);
    char* header = record_.data();
    std::memcpy(header + sizes_.cbHeader, next, chunk);
    SecBuffer buffers[4] = {
        {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, header},
        {static_cast<ULONG>(chunk), SECBUFFER_DATA, header + sizes_.cbHeader},
        {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, header + sizes_.cbHeader + chunk},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc list{SECBUFFER_VERSION, 4, buffers};
    SECURITY_STATUS status;
    {
      std::lock_guard lock(context_mutex_);
      status = EncryptMessage(context_.get(), 0, &list, 0);
    }
    std::string failure;
    Outcome outcome = Outcome::kFailed;
    if (status == SEC_E_OK) {
      // The trailer may come out shorter than its room, never longer.
      const size_t length = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
      outcome = SendAll(header, length, detail::kNoDeadline, stall_timeout_ms, failure);
    } else {
      failure = win::SystemErrorText(static_cast<DWORD>(status));
    }
    if (outcome == Outcome::kTimedOut) {
      throw EWriteStalled(Peer(), stall_timeout_ms);
    }
    if (outcome != Outcome::kDone) {
      throw ETransportError(Format("Writing to %s failed: %s", {Peer(), failure}));
    }
    next += chunk;
    size -= chunk;
  }
}

// Sends close_notify without waiting for the server's. A write in progress
// is let finish first (a record must not be cut in two), for a moment only.
void SchannelSession::CloseGracefully() {
  std::unique_lock send(send_mutex_, kCloseWait);
  if (!send.owns_lock()) return;
  Token token;
  DWORD size = 0;
  {
    std::lock_guard lock(context_mutex_);
    DWORD shutdown = SCHANNEL_SHUTDOWN;
    SecBuffer control{sizeof shutdown, SECBUFFER_TOKEN, &shutdown};
    SecBufferDesc control_list{SECBUFFER_VERSION, 1, &control};
    if (ApplyControlToken(context_.get(), &control_list) != SEC_E_OK) return;
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc out_list{SECBUFFER_VERSION, 1, &out};
    ULONG attributes = 0;
    InitializeSecurityContextW(credentials_.get(), context_.get(), target_.data(), kRequest, 0, 0,
                               nullptr, 0, nullptr, &out_list, &attributes, nullptr);
    token.reset(out.pvBuffer);
    size = out.pvBuffer != nullptr ? out.cbBuffer : 0;
  }
  std::string ignored;
  if (size > 0) SendAll(static_cast<const char*>(token.get()), size, detail::NowMs(), -1, ignored);
}

std::unique_ptr<TlsSession> OpenTlsSession(NativeSocket socket, const std::string& host,
                                           uint16_t port, const TlsIOHandler& settings,
                                           int deadline_ms, TlsServerFacts& server) {
  auto session = std::make_unique<SchannelSession>(socket, host, port);
  session->Handshake(settings, deadline_ms, server);
  return session;
}

CertContext PresentedCertificate(NativeSocket socket, const std::string& host, uint16_t port,
                                 int deadline_ms) {
  SchannelSession session(socket, host, port);
  TlsIOHandler settings;
  TlsServerFacts ignored;
  session.Handshake(settings, deadline_ms, ignored, /*check=*/false);
  CertContext certificate = session.PresentedCertificate();
  session.CloseGracefully();
  return certificate;
}

}  // namespace halvern::platform::detail
