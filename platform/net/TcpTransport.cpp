#include "platform/net/TcpTransport.h"

#include <algorithm>
#include <cstring>

#include "base/Format.h"
#include "platform/net/PlainIOHandler.h"
#include "platform/net/detail/NameLookup.h"
#include "platform/net/detail/Socket.h"
#include "platform/net/detail/SocketWait.h"

namespace halvern::platform {

namespace {

constexpr size_t kInputChunk = 64 * 1024;

// getaddrinfo wants an IPv6 literal without the brackets a URL puts around it.
std::string ResolvableHost(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

}  // namespace

// The socket's life is shared between threads: a reader may be blocked in
// the I/O handler while another thread writes or disconnects. Every use of the
// socket is counted under `mutex_`; Disconnect shuts the socket down at once
// (which wakes a blocked reader) but closes it, and detaches the handler, only
// when the last use has ended, so no thread ever reads a closed socket whose
// handle the system may already have given to someone else.
class TcpTransport::Impl {
 public:
  explicit Impl(TcpTransport& owner) : owner_(owner) {}
  ~Impl() { CloseNow(); }

  IOHandler* assigned = nullptr;
  std::atomic<bool> connected{false};

  void Connect(StopToken stop);
  bool Disconnect();
  void CloseGracefully();
  void CloseNow();

  uint8_t ReadByte() {
    if (begin_ == end_) FillInput(detail::kNoDeadline);
    return input_[begin_++];
  }
  void ReadBytes(void* buffer, size_t size);
  size_t ReadSome(void* buffer, size_t size, int timeout_ms);
  std::string ReadLn(int timeout_ms);
  void DiscardInput() { begin_ = end_ = 0; }
  void Write(const void* buffer, size_t size);

 private:
  // One counted use of the socket: raises when there is no socket to use.
  class Use {
   public:
    explicit Use(Impl& impl);
    ~Use();
    IOHandler& handler() const { return *impl_.active_; }

   private:
    Impl& impl_;
  };

  std::string Peer() const { return owner_.host + ":" + std::to_string(owner_.port); }
  using Attempt = std::unique_ptr<detail::ConnectAttempt>;

  [[noreturn]] void GivenUp() const;
  Attempt OpenSocket(int64_t deadline, StopToken stop);
  Attempt TryAddress(const addrinfo& address, int64_t deadline, const StopToken& stop,
                     std::string& failure);
  void ForgetConnecting(Attempt& attempt);
  void ShutDownConnecting();
  void AttachHandler(NativeSocket socket, int64_t deadline);
  void ReleaseLocked();
  size_t Receive(void* buffer, size_t size, int64_t deadline);
  void FillInput(int64_t deadline);
  void MakeRoom();
  [[noreturn]] void ReadEnded();

  TcpTransport& owner_;
  std::unique_ptr<PlainIOHandler> plain_;

  std::mutex mutex_;
  NativeSocket socket_ = kNoSocket;  // guarded by mutex_
  int uses_ = 0;                     // guarded by mutex_
  bool shut_down_ = false;           // guarded by mutex_: Disconnect has begun
  // The attempt Connect is connecting (TCP or TLS), which a stop interrupts
  // to end its waits; Connect alone closes it. Guarded by mutex_.
  detail::ConnectAttempt* connecting_ = nullptr;
  IOHandler* active_ = nullptr;

  // The buffered input belongs to the one thread that reads.
  std::unique_ptr<uint8_t[]> input_ = std::make_unique<uint8_t[]>(kInputChunk);
  size_t capacity_ = kInputChunk;
  size_t begin_ = 0;
  size_t end_ = 0;
};

TcpTransport::Impl::Use::Use(Impl& impl) : impl_(impl) {
  std::lock_guard lock(impl_.mutex_);
  if (impl_.socket_ == kNoSocket || impl_.shut_down_) {
    throw ETransportError(Format("Not connected to %s", {impl_.Peer()}));
  }
  ++impl_.uses_;
}

TcpTransport::Impl::Use::~Use() {
  std::lock_guard lock(impl_.mutex_);
  if (--impl_.uses_ == 0 && impl_.shut_down_) impl_.ReleaseLocked();
}

void TcpTransport::Impl::Connect(StopToken stop) {
  {
    std::lock_guard lock(mutex_);
    if (socket_ != kNoSocket) {
      throw ETransportError(Format("Cannot connect to %s: the previous connection is still open",
                                   {Peer()}));
    }
  }
  if (owner_.host.empty()) throw ETransportError("Cannot connect: no host given");
  // Runs on the thread that requests the stop, or here when it came first.
  const StopCallback wake(stop, [this] { ShutDownConnecting(); });
  const int64_t deadline = detail::DeadlineAfter(owner_.connect_timeout_ms);
  Attempt attempt = OpenSocket(deadline, stop);
  try {
    AttachHandler(attempt->Socket(), deadline);
  } catch (...) {
    ForgetConnecting(attempt);
    if (stop.StopRequested()) GivenUp();
    throw;
  }
  bool kept = false;
  {
    std::lock_guard lock(mutex_);
    connecting_ = nullptr;
    kept = !stop.StopRequested();
    if (kept) {
      socket_ = attempt->Release();
      shut_down_ = false;
    }
  }
  if (!kept) {
    active_->Detach();
    attempt.reset();
    GivenUp();
  }
  DiscardInput();
  connected = true;
}

[[noreturn]] void TcpTransport::Impl::GivenUp() const {
  throw ETransportError(Format("Connecting to %s was given up", {Peer()}));
}

// Tries every address of the host in turn within the one connect deadline;
// the name lookup has a shorter bound of its own.
TcpTransport::Impl::Attempt TcpTransport::Impl::OpenSocket(int64_t deadline, StopToken stop) {
  const int64_t lookup_deadline =
      std::min(deadline, detail::DeadlineAfter(owner_.lookup_timeout_ms));
  detail::LookupResult found =
      detail::LookUp(ResolvableHost(owner_.host), owner_.port, lookup_deadline, stop);
  if (!found.failure.empty()) {
    if (stop.StopRequested()) GivenUp();
    throw ETransportError(Format("Cannot connect to %s: %s", {Peer(), found.failure}));
  }
  std::string failure = "no address";
  for (const addrinfo* address = found.addresses.get(); address; address = address->ai_next) {
    Attempt attempt = TryAddress(*address, deadline, stop, failure);
    if (attempt) return attempt;
    if (stop.StopRequested()) GivenUp();
    if (detail::NowMs() >= deadline) break;
  }
  throw ETransportError(Format("Cannot connect to %s: %s", {Peer(), failure}));
}

// A non-blocking connect to one address; null with `failure` set when it
// fails. The connect starts under the lock that a stop takes to interrupt
// it: a stop before it is seen here, one after it wakes the wait.
TcpTransport::Impl::Attempt TcpTransport::Impl::TryAddress(const addrinfo& address,
                                                           int64_t deadline, const StopToken& stop,
                                                           std::string& failure) {
  auto attempt = std::make_unique<detail::ConnectAttempt>(address);
  if (attempt->Socket() == kNoSocket) {
    failure = detail::ErrorText(attempt->Error());
    return nullptr;
  }
  int error = 0;
  {
    std::lock_guard lock(mutex_);
    if (stop.StopRequested()) return nullptr;
    connecting_ = attempt.get();
    error = attempt->Start();
  }
  if (error == detail::ConnectAttempt::kPending) error = attempt->Finish(deadline);
  if (error == detail::ConnectAttempt::kTimedOut) {
    ForgetConnecting(attempt);
    failure = Format("no answer within %d ms", {owner_.connect_timeout_ms});
    return nullptr;
  }
  if (error != 0 || stop.StopRequested()) {
    ForgetConnecting(attempt);
    failure = detail::ErrorText(error);
    return nullptr;
  }
  // The handshake goes out as several small writes; Nagle's algorithm would
  // hold each one back behind the peer's delayed acknowledgement.
  detail::SetNoDelay(attempt->Socket());
  return attempt;
}

// Closes the socket of an attempt that Connect gave up on, once a stop can
// no longer reach it.
void TcpTransport::Impl::ForgetConnecting(Attempt& attempt) {
  {
    std::lock_guard lock(mutex_);
    if (connecting_ == attempt.get()) connecting_ = nullptr;
  }
  attempt.reset();
}

// The stop of a Connect: its TCP or TLS wait on the socket ends at once.
void TcpTransport::Impl::ShutDownConnecting() {
  std::lock_guard lock(mutex_);
  if (connecting_ != nullptr) connecting_->Interrupt();
}

void TcpTransport::Impl::AttachHandler(NativeSocket socket, int64_t deadline) {
  active_ = assigned;
  if (active_ == nullptr) {
    if (!plain_) plain_ = std::make_unique<PlainIOHandler>();
    active_ = plain_.get();
  }
  const int left = static_cast<int>(std::max<int64_t>(deadline - detail::NowMs(), 0));
  active_->Attach(socket, owner_.host, owner_.port, left);
}

// True when this call ended an open connection.
bool TcpTransport::Impl::Disconnect() {
  const bool was_open = connected.exchange(false);
  std::lock_guard lock(mutex_);
  if (socket_ == kNoSocket || shut_down_) return was_open;
  shut_down_ = true;
  detail::ShutDown(socket_);
  if (uses_ == 0) ReleaseLocked();
  return was_open;
}

void TcpTransport::Impl::CloseNow() {
  connected = false;
  std::lock_guard lock(mutex_);
  if (socket_ == kNoSocket) return;
  detail::ShutDown(socket_);
  shut_down_ = true;
  if (uses_ == 0) ReleaseLocked();
}

// The last use of a shut-down socket has ended: detach and close it.
void TcpTransport::Impl::ReleaseLocked() {
  if (active_ != nullptr) active_->Detach();
  detail::CloseSocket(socket_);
  socket_ = kNoSocket;
  shut_down_ = false;
}

void TcpTransport::Impl::CloseGracefully() {
  try {
    Use use(*this);
    use.handler().CloseGracefully();
  } catch (...) {
    // Nothing to end in an orderly way.
  }
}

size_t TcpTransport::Impl::Receive(void* buffer, size_t size, int64_t deadline) {
  Use use(*this);
  int timeout_ms = -1;
  if (deadline != detail::kNoDeadline) {
    timeout_ms = static_cast<int>(std::max<int64_t>(deadline - detail::NowMs(), 0));
  }
  size_t got = 0;
  try {
    got = use.handler().Receive(buffer, size, timeout_ms);
  } catch (const ETransportError&) {
    if (deadline == detail::kNoDeadline || detail::NowMs() < deadline) connected = false;
    throw;
  }
  if (got == 0) ReadEnded();
  return got;
}

// The read found the end of the stream: the peer's, or our own Disconnect's.
void TcpTransport::Impl::ReadEnded() {
  connected = false;
  bool local = false;
  {
    std::lock_guard lock(mutex_);
    local = shut_down_;
  }
  if (local) throw ETransportError(Format("Connection to %s was closed by this side", {Peer()}));
  throw EConnectionClosed(Format("Connection closed by %s", {Peer()}));
}

// Reads what arrives into the free end of the input buffer.
void TcpTransport::Impl::FillInput(int64_t deadline) {
  MakeRoom();
  end_ += Receive(input_.get() + end_, capacity_ - end_, deadline);
}

void TcpTransport::Impl::MakeRoom() {
  if (begin_ == end_) begin_ = end_ = 0;
  if (end_ < capacity_) return;
  if (begin_ > 0) {
    std::memmove(input_.get(), input_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    return;
  }
  // Only a long line fills the whole buffer: grow it.
  auto larger = std::make_unique<uint8_t[]>(capacity_ * 2);
  std::memcpy(larger.get(), input_.get(), end_);
  input_ = std::move(larger);
  capacity_ *= 2;
}

void TcpTransport::Impl::ReadBytes(void* buffer, size_t size) {
  auto* out = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    if (begin_ == end_) {
      // A large block goes straight to its destination, not through the buffer.
      if (size >= capacity_) {
        const size_t got = Receive(out, size, detail::kNoDeadline);
        out += got;
        size -= got;
        continue;
      }
      FillInput(detail::kNoDeadline);
    }
    const size_t take = std::min(size, end_ - begin_);
    std::memcpy(out, input_.get() + begin_, take);
    begin_ += take;
    out += take;
    size -= take;
  }
}

size_t TcpTransport::Impl::ReadSome(void* buffer, size_t size, int timeout_ms) {
  if (size == 0) return 0;
  if (begin_ == end_) {
    const int64_t deadline = detail::DeadlineAfter(timeout_ms);
    try {
      // A large read goes straight to its destination, not through the buffer.
      if (size >= capacity_) return Receive(buffer, size, deadline);
      FillInput(deadline);
    } catch (const ETransportError&) {
      // Only the time running out leaves the connection open.
      if (deadline != detail::kNoDeadline && detail::NowMs() >= deadline && connected) return 0;
      throw;
    }
  }
  const size_t take = std::min(size, end_ - begin_);
  std::memcpy(buffer, input_.get() + begin_, take);
  begin_ += take;
  return take;
}

std::string TcpTransport::Impl::ReadLn(int timeout_ms) {
  const int64_t deadline = detail::DeadlineAfter(timeout_ms);
  size_t scanned = begin_;
  for (;;) {
    const auto* start = input_.get();
    const auto* lf = static_cast<const uint8_t*>(std::memchr(start + scanned, '\n', end_ - scanned));
    if (lf != nullptr) {
      size_t length = static_cast<size_t>(lf - (start + begin_));
      const size_t next = begin_ + length + 1;
      if (length > 0 && start[begin_ + length - 1] == '\r') --length;
      if (length > kMaxLineLength) break;
      std::string line(reinterpret_cast<const char*>(start + begin_), length);
      begin_ = next;
      return line;
    }
    // Without its line end (CR LF), the line so far is already too long.
    if (end_ - begin_ > kMaxLineLength + 1) break;
    scanned = end_;
    const size_t offset = scanned - begin_;
    try {
      FillInput(deadline);
    } catch (const ETransportError&) {
      if (deadline != detail::kNoDeadline && detail::NowMs() >= deadline) {
        throw ETransportError(Format("No complete line from %s within %d ms", {Peer(), timeout_ms}));
      }
      throw;
    }
    scanned = begin_ + offset;  // FillInput may have moved the buffered bytes
  }
  throw ETransportError(
      Format("Line from %s is longer than %d bytes", {Peer(), static_cast<int64_t>(kMaxLineLength)}));
}

void TcpTransport::Impl::Write(const void* buffer, size_t size) {
  Use use(*this);
  use.handler().Send(buffer, size);
}

TcpTransport::TcpTransport() : impl_(std::make_unique<Impl>(*this)) {}

TcpTransport::~TcpTransport() = default;

void TcpTransport::SetIOHandler(IOHandler* handler) {
  impl_->assigned = handler;
}

IOHandler* TcpTransport::GetIOHandler() const {
  return impl_->assigned;
}

void TcpTransport::Connect(StopToken stop) {
  impl_->Connect(std::move(stop));
  if (on_connected) on_connected();
}

bool TcpTransport::Connected() const {
  return impl_->connected.load();
}

uint8_t TcpTransport::ReadByte() {
  return impl_->ReadByte();
}

void TcpTransport::ReadBytes(void* buffer, size_t size) {
  impl_->ReadBytes(buffer, size);
}

size_t TcpTransport::ReadSome(void* buffer, size_t size, int timeout_ms) {
  return impl_->ReadSome(buffer, size, timeout_ms);
}

std::string TcpTransport::ReadLn(int timeout_ms) {
  return impl_->ReadLn(timeout_ms);
}

void TcpTransport::DiscardInput() {
  impl_->DiscardInput();
}

void TcpTransport::Write(const void* buffer, size_t size) {
  impl_->Write(buffer, size);
}

void TcpTransport::WriteLn(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 2);
  for (char c : text) line.push_back(static_cast<unsigned char>(c) > 0x7F ? '?' : c);
  line += "\r\n";
  Write(line.data(), line.size());
}

void TcpTransport::CloseGracefully() {
  impl_->CloseGracefully();
}

void TcpTransport::Disconnect() {
  if (impl_->Disconnect() && on_disconnected) on_disconnected();
}

}  // namespace halvern::platform
