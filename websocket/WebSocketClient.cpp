#include "websocket/WebSocketClient.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "base/Clock.h"
#include "base/Format.h"
#include "platform/net/URI.h"
#include "platform/thread/MainThread.h"
#include "text/IntegerText.h"
#include "text/Trim.h"
#include "websocket/WebSocketClientThread.h"
#include "websocket/WebSocketConnectThread.h"
#include "websocket/detail/CloseDeadline.h"
#include "websocket/detail/Frame.h"
#include "websocket/detail/Handshake.h"

namespace halvern {

namespace {

using websocket::detail::OpCode;

// A text frame goes out in pieces of this many bytes, its header in the first.
constexpr size_t kFramePiece = 64 * 1024;

// Connect's refusal of a wss:// URL while AutoCreateHandler is off and no TLS
// handler was given: the program's documented message, word for word.
constexpr std::string_view kNoTlsHandler =
    "Please, inform a TIdSSLIOHandlerSocketOpenSSL descendant";
constexpr std::string_view kAlreadyConnected = "Already connected, verify";
constexpr std::string_view kPayloadNotAsAnnounced =
    "A text message's payload was not the size its frame announced";
constexpr std::string_view kAttemptRunning = "A connection attempt is already running";
constexpr std::string_view kClosedDuringHandshake =
    "Connection closed by the server during the WebSocket handshake";
constexpr std::string_view kHandshakeTimedOut =
    "No complete WebSocket handshake answer within %d ms";
constexpr std::string_view kPortOutOfRange = "Port %s of the URL is out of range";
constexpr std::string_view kHeaderWithLineBreak =
    "A handshake header holds a line break or a zero byte";
constexpr std::string_view kStatusNotSendable = "A close frame cannot carry the status %d";
constexpr std::string_view kCloseFrameSent =
    "The connection is closing: its close frame has gone out";

// The URL's protocol in lower case with its first "ws" made "http": ws and
// wss become http and https, anything else stays as it is.
std::string SchemeOf(const platform::URI& uri) {
  std::string scheme = uri.protocol;
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const size_t ws = scheme.find("ws");
  if (ws != std::string::npos) scheme.replace(ws, 2, "http");
  return scheme;
}

// The URL's port, read as every server port of the program is
// (ServerPortNumber): a text that is not made of decimal digits alone (a sign
// included) raises the runtime's conversion error, digits that are no port
// (0, above 65535, more than five) the client's own.
uint16_t PortOf(const platform::URI& uri, bool secure) {
  if (uri.port.empty()) return secure ? 443 : 80;
  if (const std::optional<uint16_t> port = ServerPortNumber(uri.port)) return *port;
  if (uri.port.find_first_not_of("0123456789") != std::string::npos) {
    throw EConvertError(Format(kNotAValidInteger, {uri.port}));
  }
  throw ESimpleWebSocketError(Format(kPortOutOfRange, {uri.port}));
}

}  // namespace

TSimpleWebSocketClient::TSimpleWebSocketClient(EventDelivery delivery) : FDelivery(delivery) {
  // Only noted here: the event itself is raised once FLock is released, since
  // a handler may need the lock (Send) and the reader thread must hand it to
  // the main thread.
  FTransport.on_disconnected = [this] { FLife.NoteTransportClosed(); };
}

TSimpleWebSocketClient::~TSimpleWebSocketClient() {
  {
    std::lock_guard lock(FLock);
    FLife.BeginDestruction();
  }
  try {
    Close(websocket::detail::kCloseGoingAway);
  } catch (...) {
    // Destruction goes on whatever the close raised.
  }
  WaitForPreviousReader();
  ReapAttempts(true);
  FTransport.SetIOHandler(nullptr);
  FOwnedHandler.reset();
}

bool TSimpleWebSocketClient::Connected() const {
  try {
    return FTransport.Connected();
  } catch (...) {
    return false;
  }
}

TSimpleWebSocketClient::Server TSimpleWebSocketClient::ServerOf(const std::string& url) {
  const platform::URI uri = platform::URI::Split(url);
  const bool secure = SchemeOf(uri) == "https";
  return {uri.host, PortOf(uri, secure), secure};
}

platform::IOHandler* TSimpleWebSocketClient::IOHandler() const {
  return FTransport.GetIOHandler();
}

void TSimpleWebSocketClient::SetIOHandler(platform::IOHandler* handler) {
  FTransport.SetIOHandler(handler);
}

void TSimpleWebSocketClient::Connect(const std::string& url) {
  PrepareAttempt(url);
  OpenAndHandshake({});
  FinishAttempt();
}

void TSimpleWebSocketClient::BeginConnect(const std::string& url) {
  PrepareAttempt(url);
  auto attempt = std::make_unique<SimpleWebSocketConnectThread>(*this);
  std::lock_guard lock(FLock);
  FAttempt = std::move(attempt);
  FLife.AttemptStarted();
}

bool TSimpleWebSocketClient::Connecting() const {
  return FLife.Attempting();
}

// Main thread: ends what an earlier connection left behind, then reads the
// URL and readies the transport. Nothing is opened yet.
void TSimpleWebSocketClient::PrepareAttempt(const std::string& url) {
  if (Connecting()) throw ESimpleWebSocketError(std::string(kAttemptRunning));
  if (Connected()) Close();
  WaitForPreviousReader();
  ReapAttempts(false);
  {
    std::lock_guard lock(FLock);
    FLife.BeginAttempt();
  }
  FUpgraded = false;

  const platform::URI uri = platform::URI::Split(url);
  URL = url;
  const Server server = ServerOf(url);
  FTransport.host = server.host;
  FTransport.port = server.port;
  FTransport.connect_timeout_ms = ConnectTimeoutMs;
  PrepareSecureHandler(server.secure);
  if (Connected()) throw ESimpleWebSocketError(std::string(kAlreadyConnected));
  FHostText = uri.port.empty() ? uri.host : uri.host + ":" + uri.port;
  FResponseHeaders.clear();
}

// Opens the transport and performs the handshake, on whichever thread runs
// the attempt. A stop (Close aborting the attempt) ends every wait at once.
void TSimpleWebSocketClient::OpenAndHandshake(const platform::StopToken& stop) {
  FTransport.DiscardInput();
  OpenTransport(stop);
  try {
    HandOver([this, &stop] {
      if (!stop.StopRequested() && OnConnected) OnConnected(*this);
    });
    WriteHandshakeRequest(FHostText);
    ReadHandshakeResponse(stop);
  } catch (...) {
    CloseFailedHandshake(stop);
    throw;
  }
}

// A connection whose handshake failed is of no use: close it, so that
// Connected answers false and the caller may try again, and say so once,
// also when the server had closed it already. The handshake's failure is
// what the caller gets.
void TSimpleWebSocketClient::CloseFailedHandshake(const platform::StopToken& stop) {
  try {
    DisconnectTransport();
    RaiseDisconnected(stop);
  } catch (...) {
  }
}

// Main thread: the handshake has been validated.
void TSimpleWebSocketClient::FinishAttempt() {
  StartReader();
  HandOver([this] {
    if (OnUpgrade) OnUpgrade(*this);
  });
}

// The attempt thread: the attempt, then its outcome on the main thread,
// where Close may have aborted it meanwhile; then the outcome is dropped.
void TSimpleWebSocketClient::RunAttempt(const platform::StopToken& stop) {
  std::exception_ptr failure;
  try {
    OpenAndHandshake(stop);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    HandOver([this, &stop, &failure] {
      if (stop.StopRequested()) return;
      {
        std::lock_guard lock(FLock);
        FLife.EndAttempt();
      }
      if (failure) {
        DeliverFailure(failure);
      } else {
        FinishAttempt();
      }
    });
  } catch (...) {
    // A handler's exception has nobody to go to on this thread.
  }
}

void TSimpleWebSocketClient::DeliverFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& exception) {
    if (onConnectError) onConnectError(*this, exception);
  } catch (...) {
    if (onConnectError) onConnectError(*this, Exception("Unknown exception"));
  }
}

// Main thread: ends an attempt of BeginConnect in progress. The stop wakes
// the transport's connect; the disconnect wakes the handshake's read. The
// attempt's hand-overs are served (and do nothing) until its thread ends.
void TSimpleWebSocketClient::AbortAttempt() {
  // Asked without FLock, which a writer stalled on a link may hold: no
  // attempt runs while a link is open.
  if (!FLife.Attempting()) return;
  std::unique_ptr<SimpleWebSocketConnectThread> attempt;
  {
    std::lock_guard lock(FLock);
    if (!FLife.EndAttempt()) return;
    attempt = std::move(FAttempt);
  }
  attempt->Abort();
  FTransport.Disconnect();
  attempt->WaitFor();
}

// An attempt's thread ends right after its outcome's handler has returned,
// which may be a while: the handler may show a modal error report whose
// message loop runs the next attempt. So ended threads are only joined once
// they have finished, except at the end, which waits for them.
void TSimpleWebSocketClient::ReapAttempts(bool wait) {
  {
    std::lock_guard lock(FLock);
    if (!FLife.Attempting() && FAttempt) FEndedAttempts.push_back(std::move(FAttempt));
  }
  std::erase_if(FEndedAttempts, [wait](const auto& attempt) {
    if (wait) attempt->WaitFor();
    return attempt->Finished();
  });
}

void TSimpleWebSocketClient::PrepareSecureHandler(bool secure) {
  if (FOwnedHandler) FOwnedHandler->CAFile = CAFile;
  if (!secure || FTransport.GetIOHandler() != nullptr) return;
  if (!AutoCreateHandler) throw ESimpleWebSocketError(std::string(kNoTlsHandler));
  FOwnedHandler = std::make_unique<platform::TlsIOHandler>();
  FOwnedHandler->mode = platform::TlsIOHandler::Mode::kClient;
  FOwnedHandler->SSLVersions = platform::TlsIOHandler::kTLSv1_2 | platform::TlsIOHandler::kTLSv1_3;
  FOwnedHandler->CAFile = CAFile;
  FTransport.SetIOHandler(FOwnedHandler.get());
}

// Straight to host:port, or to the proxy, which the tunnel then asks for
// host:port; the handler in place (TLS or none) takes over inside the tunnel.
// The transport's host, port and handler are as before once it is open.
void TSimpleWebSocketClient::OpenTransport(const platform::StopToken& stop) {
  if (ProxyURL.empty()) return FTransport.Connect(stop);
  const platform::ProxyServer proxy = platform::ProxyServer::Parse(ProxyURL);
  platform::IOHandler* const handler = FTransport.GetIOHandler();
  const std::string host = FTransport.host;
  const uint16_t port = FTransport.port;
  FTunnel.Configure(proxy, host, port, handler);
  FTransport.SetIOHandler(&FTunnel);
  FTransport.host = proxy.host;
  FTransport.port = proxy.port;
  const auto restore = [&] {
    FTransport.SetIOHandler(handler);
    FTransport.host = host;
    FTransport.port = port;
  };
  try {
    FTransport.Connect(stop);
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

std::string TSimpleWebSocketClient::GenerateKey() {
  std::string key = websocket::detail::GenerateKey();
  FExpectedAccept = websocket::detail::AcceptFor(key);
  return key;
}

// Section 4.1: the client's opening handshake, one line write per line.
void TSimpleWebSocketClient::WriteHandshakeRequest(const std::string& host_text) {
  const platform::URI uri = platform::URI::Split(URL);
  std::vector<std::string> lines =
      websocket::detail::HandshakeRequestLines(uri, host_text, GenerateKey());
  for (const std::string& header : RequestHeaders) {
    if (header.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      throw ESimpleWebSocketError(std::string(kHeaderWithLineBreak));
    }
  }
  lines.insert(lines.end() - 1, RequestHeaders.begin(), RequestHeaders.end());
  for (const std::string& line : lines) FTransport.WriteLn(line);
}

// Section 4.2.2: reads the answer up to its empty line and validates it. What
// the server sent after the empty line stays buffered for the reader thread.
void TSimpleWebSocketClient::ReadHandshakeResponse(const platform::StopToken& stop) {
  const int64_t deadline_ms = NowMs() + HandshakeTimeoutMs;
  FResponseHeaders.clear();
  websocket::detail::AnswerBound bound;
  while (!FUpgraded) {
    if (!Connected()) throw ESimpleWebSocketError(std::string(kClosedDuringHandshake));
    const std::string line = ReadHandshakeLine(deadline_ms);
    bound.Add(line);
    if (!line.empty()) {
      FLastText = line;
      HandOver([this, &stop] {
        if (!stop.StopRequested() && onConnectionDataEvent) onConnectionDataEvent(*this, FLastText);
      });
      FResponseHeaders.emplace_back(TrimBlanksAndControls(line));
      continue;
    }
    if (!websocket::detail::ValidateHandshake(FResponseHeaders, FExpectedAccept)) {
      throw ESimpleWebSocketError(std::string(websocket::detail::kNotAValidServer));
    }
    FUpgraded = true;
  }
}

std::string TSimpleWebSocketClient::ReadHandshakeLine(int64_t deadline_ms) {
  const int64_t left_ms = deadline_ms - NowMs();
  const auto timed_out = [this] {
    return ESimpleWebSocketError(Format(kHandshakeTimedOut, {HandshakeTimeoutMs}));
  };
  if (left_ms <= 0) throw timed_out();
  try {
    return FTransport.ReadLn(static_cast<int>(left_ms));
  } catch (const platform::EConnectionClosed&) {
    throw ESimpleWebSocketError(std::string(kClosedDuringHandshake));
  } catch (const platform::ETransportError&) {
    if (NowMs() >= deadline_ms) throw timed_out();
    throw;
  }
}

// The link opens: its reader takes the link's number before it starts.
void TSimpleWebSocketClient::StartReader() {
  std::lock_guard lock(FLock);
  FLife.Open();
  FReader = std::make_unique<TSimpleWebSocketClientThread>(*this);
}

// Waits for a reader thread of an earlier connection that is still ending:
// its Close and OnDisconnected must be over before a new connection exists.
void TSimpleWebSocketClient::WaitForPreviousReader() {
  for (;;) {
    TSimpleWebSocketClientThread* previous = nullptr;
    {
      std::lock_guard lock(FLock);
      previous = FEndedReader ? FEndedReader.get() : FReader.get();
    }
    if (previous == nullptr) return;
    previous->WaitFor();
    std::unique_ptr<TSimpleWebSocketClientThread> finished;
    {
      std::lock_guard lock(FLock);
      if (FEndedReader.get() == previous) finished = std::move(FEndedReader);
      if (FReader.get() == previous) finished = std::move(FReader);
    }
    // Destroying it joins the thread, whose body has ended.
  }
}

// Section 5.2: the header, then the payload masked (5.3), both written a
// piece at a time so that no copy of the whole frame is made.
// A source that gives other than the size it announced leaves the frame
// broken: that raises, and the caller drops the connection.
void TSimpleWebSocketClient::WriteTextFrame(TextSource& payload) {
  FPiece.resize(kFramePiece);
  const websocket::detail::MaskingKey key = websocket::detail::NewMaskingKey();
  const uint64_t size = payload.Size();
  size_t filled = websocket::detail::PutFrameHeader(FPiece.data(), size, OpCode::Text, key);
  uint64_t offset = 0;  // of the piece's first payload byte
  for (;;) {
    const size_t count =
        payload.NextPiece(reinterpret_cast<char*>(FPiece.data() + filled), FPiece.size() - filled);
    if (count > size - offset || (count == 0 && offset != size)) {
      throw ESimpleWebSocketError(std::string(kPayloadNotAsAnnounced));
    }
    websocket::detail::ApplyMask(FPiece.data() + filled, count, key, offset);
    offset += count;
    filled += count;
    if (filled > 0) FTransport.Write(FPiece.data(), filled);
    if (count == 0) break;
    filled = 0;
  }
}

void TSimpleWebSocketClient::Send(const std::string& text) {
  StringTextSource payload(text);
  std::lock_guard lock(FLock);
  if (FLife.CloseSent()) throw ESimpleWebSocketError(std::string(kCloseFrameSent));
  WriteTextFrame(payload);
}

bool TSimpleWebSocketClient::SendOn(uint64_t link, const std::string& text) {
  StringTextSource payload(text);
  return SendOn(link, payload);
}

bool TSimpleWebSocketClient::SendOn(uint64_t link, TextSource& payload) {
  std::lock_guard lock(FLock);
  if (!LinkOpen(link)) return false;
  try {
    WriteTextFrame(payload);
  } catch (...) {
    // The reader's next read fails because of this disconnect; it reports
    // this failure, the real cause, instead of its own.
    FLife.NoteSendFailure(std::current_exception());
    FTransport.Disconnect();
    throw;
  }
  return true;
}

void TSimpleWebSocketClient::SendControlFrame(OpCode opcode, const std::string& payload) {
  std::lock_guard lock(FLock);
  if (FLife.CloseSent()) return;  // section 5.5.1: the close frame is the last one sent
  const std::string frame =
      websocket::detail::EncodeFrame(payload.data(), static_cast<uint32_t>(payload.size()), opcode);
  FTransport.Write(frame.data(), frame.size());
}

// Section 5.5.1: always with a status code (section 7.4.1), and a reason when
// there is one; the caller holds FLock. Sent once per connection: nothing
// follows it.
void TSimpleWebSocketClient::SendCloseFrame(uint16_t status, const std::string& reason) {
  FLife.CloseFrameSent();
  const std::string frame = websocket::detail::EncodeCloseFrame(status, reason);
  FTransport.Write(frame.data(), frame.size());
}

// Disconnects the transport; true when this, or the deadline of the Close
// under way, closed an open connection.
bool TSimpleWebSocketClient::DisconnectTransport() {
  FTransport.Disconnect();
  return FLife.TakeTransportClosed();
}

void TSimpleWebSocketClient::RaiseDisconnected(const platform::StopToken& stop) {
  HandOver([this, &stop] {
    if (!stop.StopRequested() && OnDisconnected) OnDisconnected(*this);
  });
}

void TSimpleWebSocketClient::HandOver(const std::function<void()>& call) {
  FDelivery.link->Run(call);
}

// Ends the connection from either thread, in this order:
//  0. abort an attempt of BeginConnect in progress (only the main thread
//     begins one, and no reader thread exists while it runs);
//  1. arm the deadline: after kCloseBoundMs the socket is shut down, which
//     fails a write stalled on a server that stopped reading (and so frees
//     FLock) and ends the waits below;
//  2. under FLock: LinkLife::BeginClose (from here on SendOn refuses the
//     link and its reader hands nothing on), take the reader thread aside,
//     send the close frame if the connection is open and none has gone out
//     yet;
//  3. without FLock: the pause for the server's answer;
//  4. under FLock again: drop unread input (when no other thread may be
//     reading it), orderly TLS end, all failures swallowed; then disconnect
//     and disarm the deadline;
//  5. raise OnDisconnected once: always, except while being destroyed (then
//     only when the connection was still open) and when the disconnect
//     itself failed (then only when it had closed an open connection);
//  6. wait for the reader thread taken aside and destroy it.
// A failure of the disconnect or of a handler reaches the caller after 6.
void TSimpleWebSocketClient::Close(uint16_t status) {
  AbortAttempt();
  std::unique_ptr<TSimpleWebSocketClientThread> reader;
  std::exception_ptr failure;
  bool transport_closed = false;
  bool destroying = false;
  {
    const websocket::detail::CloseDeadline deadline(kCloseBoundMs,
                                                    [this] { FTransport.Disconnect(); });
    reader = SendCloseAndPause(status, destroying);
    std::lock_guard lock(FLock);
    if (Connected()) {
      try {
        if (!reader) FTransport.DiscardInput();
        FTransport.CloseGracefully();
      } catch (...) {
        // The connection is being dropped anyway.
      }
    }
    try {
      transport_closed = DisconnectTransport();
    } catch (...) {
      failure = std::current_exception();
      transport_closed = FLife.TakeTransportClosed();
    }
  }
  try {
    if (transport_closed || (!failure && !destroying)) RaiseDisconnected();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (reader) {
    reader->Terminate();
    reader->WaitFor();
    reader.reset();
  }
  if (failure) std::rethrow_exception(failure);
}

// Steps 2 and 3 of Close: returns the reader thread taken aside, and whether
// the client is being destroyed.
std::unique_ptr<TSimpleWebSocketClientThread> TSimpleWebSocketClient::SendCloseAndPause(
    uint16_t status, bool& destroying) {
  std::unique_ptr<TSimpleWebSocketClientThread> reader;
  bool close_sent = false;
  {
    std::lock_guard lock(FLock);
    const LinkLife::CloseFrame frame = FLife.BeginClose(status);
    reader = std::move(FReader);
    destroying = FLife.Destroying();
    if (Connected() && !FLife.CloseSent()) {
      try {
        SendCloseFrame(frame.status, frame.reason);
        close_sent = true;
      } catch (...) {
        // The connection is being dropped anyway.
      }
    }
  }
  if (close_sent && ClosePauseMs > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ClosePauseMs));
  }
  return reader;
}

void TSimpleWebSocketClient::FailConnection(uint16_t status, std::string reason) {
  if (!websocket::detail::IsValidCloseStatus(status)) {
    throw ESimpleWebSocketError(Format(kStatusNotSendable, {static_cast<int>(status)}));
  }
  std::lock_guard lock(FLock);
  FLife.RecordFailure(status, std::move(reason));
}

}  // namespace halvern
