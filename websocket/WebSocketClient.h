#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net/IOHandler.h"
#include "platform/net/ProxyTunnel.h"
#include "platform/net/TcpTransport.h"
#include "platform/net/TlsIOHandler.h"
#include "platform/thread/StopSignal.h"
#include "websocket/EventExecutor.h"
#include "websocket/LinkLife.h"
#include "websocket/TextSource.h"
#include "websocket/WebSocketError.h"
#include "websocket/detail/FrameDecoder.h"

namespace halvern {

class TSimpleWebSocketClient;
class TSimpleWebSocketClientThread;
class SimpleWebSocketConnectThread;

// Events, bound to their handler's object; the component passes itself.
using TSWSCNotifyEvent = std::function<void(TSimpleWebSocketClient& Sender)>;
// `Text` is the message, the answer line or the ping's payload.
using TSWSCDataEvent =
    std::function<void(TSimpleWebSocketClient& Sender, const std::string& Text)>;
// `exception` is valid only during the call.
using TSWSCErrorEvent =
    std::function<void(TSimpleWebSocketClient& Sender, const std::exception& exception)>;

// A WebSocket client (RFC 6455, client side) over a TCP connection: opening
// handshake, one text frame per Send, and a reader thread per connection that
// answers pings and delivers the server's messages as events.
//
// Threads: Connect, BeginConnect, Connecting, Close, Send and the destructor
// belong to the main thread (platform::MainThread). Events are run where the
// client's EventDelivery says: by default the attempt thread of BeginConnect
// and the reader thread hand each event to the main thread and wait until the
// handler has returned, so events are handled one at a time, in order. A
// client whose messages go to CallingThreadExecutor() runs onDataEvent on the
// reader thread itself, still one message at a time and in order.
// Connected may be asked from any thread. Send and SendOn may also be called
// from other threads; frame writes never interleave. Handlers must be
// assigned while no connection is open.
//
// Ownership: the client owns its transport, its lock, its answer lines, the
// reader thread of its connection, the TLS handler it creates under
// AutoCreateHandler, and the tunnel of a connection through ProxyURL. A handler given to
// SetIOHandler stays its caller's and must outlive its use by the client.
class TSimpleWebSocketClient {
 public:
  // Events are run as `delivery` says (by default all on the main thread).
  explicit TSimpleWebSocketClient(EventDelivery delivery = {});
  // Closes the connection and waits for the reader thread, serving its events
  // meanwhile when called on the main thread. OnDisconnected runs once if the
  // connection was still open.
  virtual ~TSimpleWebSocketClient();
  TSimpleWebSocketClient(const TSimpleWebSocketClient&) = delete;
  TSimpleWebSocketClient& operator=(const TSimpleWebSocketClient&) = delete;

  // Milliseconds: after this long without a byte from the server the reader
  // pings it, and when nothing at all arrives within as long again the
  // connection is dead and closed like a broken one. 0 switches it off. Read
  // when a connection's reader starts: set it while no connection is open.
  uint32_t HeartBeatInterval = 30000;
  // When set, Connect creates a TLS handler for a secure URL that finds none.
  bool AutoCreateHandler = false;
  // The URL given to the last Connect or BeginConnect.
  std::string URL;
  // Time limits of an attempt: opening the transport (name lookup, TCP, TLS),
  // and the server's answer to the handshake. Change them only while no
  // attempt runs.
  int ConnectTimeoutMs = platform::TcpTransport::kConnectTimeoutMs;
  int HandshakeTimeoutMs = kHandshakeTimeoutMs;
  // Lines ("Name: value") added to the handshake request after its own, such
  // as "Authorization: Bearer <token>". Never logged or shown by the client.
  std::vector<std::string> RequestHeaders;
  // The HTTP proxy (http://[user:password@]host[:port]) that Connect tunnels
  // through with CONNECT; empty to connect directly.
  std::string ProxyURL;
  // A PEM file of roots trusted besides the system's, for the TLS handler
  // that AutoCreateHandler creates; empty for the system's alone.
  std::string CAFile;

  TSWSCNotifyEvent OnUpgrade;      // the handshake was validated, the reader runs
  TSWSCErrorEvent onConnectError;  // an attempt of BeginConnect failed
  TSWSCNotifyEvent onHeartBeatTimer;  // never raised
  TSWSCErrorEvent onError;        // the reader thread stopped on an exception
                                  // (EWebSocketFailure: it failed the connection)
  TSWSCDataEvent onPing;          // a ping with payload was answered
  TSWSCDataEvent onConnectionDataEvent;  // one line of the handshake answer
  TSWSCDataEvent onDataEvent;     // one message with at least one byte
  TSWSCNotifyEvent OnConnected;   // TCP (and TLS) open, before the handshake
  TSWSCNotifyEvent OnDisconnected;  // the connection was closed

  // Opens a connection to `url` (ws, wss, http or https), performs the
  // handshake within HandshakeTimeoutMs, starts the reader thread and raises
  // OnUpgrade. Returns once the handshake has been validated; raises
  // otherwise, and then the transport is closed again (with OnDisconnected)
  // when it had opened. A still open connection is closed first; a reader
  // thread that is still ending by itself is waited for. Blocks its caller
  // for the whole attempt.
  void Connect(const std::string& url);

  // Connect without the wait: the attempt runs on a thread of its own and
  // this returns at once. Its events (onConnectionDataEvent, OnDisconnected)
  // and its outcome arrive on the main thread: OnUpgrade once the handshake
  // has been validated and the reader thread runs, or onConnectError with the
  // failure Connect would have raised. What fails before anything is opened
  // (the URL's port, a secure URL without a handler, an attempt that is
  // already running) is raised here. Close (and so the destructor) aborts an
  // attempt at once: from then on it raises nothing. An exception escaping
  // OnUpgrade or onConnectError is dropped.
  void BeginConnect(const std::string& url);

  // Whether an attempt of BeginConnect has begun and neither delivered its
  // outcome nor been aborted.
  bool Connecting() const;

  // The lines of the last handshake answer, trimmed, status line first;
  // empty when the server did not answer. Read it on the main thread while
  // no attempt runs or in an attempt's events (onConnectError, OnUpgrade).
  const std::vector<std::string>& ResponseHeaders() const { return FResponseHeaders; }

  // Whether the TCP (and TLS) connection is open; says nothing about the
  // handshake. Never raises; safe from any thread.
  virtual bool Connected() const;

  // When the last frame from the server (a message's last fragment, a ping,
  // a pong, a close) arrived, in NowMs() milliseconds: the moment the
  // handshake was validated while none has arrived yet, 0 before the first
  // connection. Safe from any thread.
  int64_t LastFrameReceivedMs() const { return FLastFrameMs.load(); }

  // Sends `text`'s bytes as one text frame. Raises the transport's exception
  // when the write fails (also when not connected), and
  // ESimpleWebSocketError once the connection's close frame has gone out
  // (section 5.5.1: no data frame follows it).
  void Send(const std::string& text);

  // Links. Each connection attempt begins a new link and gives it the next
  // number (1, 2, ...); the link keeps that number for its whole life, and
  // no other link ever has it. A link is open from its validated handshake
  // until the moment the client decides to end it: Close begins, a handler
  // calls FailConnection, or its reader stops reading (the server's close
  // frame, a broken or dead connection, a protocol failure). From that moment
  // on nothing of that link reaches a handler any more, and nothing but the
  // close frame goes out on it.
  //
  // The number of the latest link (0 before the first attempt). Safe from any
  // thread.
  uint64_t Link() const { return FLife.Link(); }
  // Whether `link` is open and its end has not begun. Safe from any thread;
  // takes no lock.
  bool LinkOpen(uint64_t link) const { return FLife.IsOpen(link); }
  // In onDataEvent and onPing: the number of the link that carried the
  // message, which its reader took when the link opened.
  uint64_t MessageLink() const { return FLife.MessageLink(); }
  // Any thread: sends `text` as one text frame while `link` is open
  // (LinkOpen) and returns true; returns false, sending nothing, from the
  // moment that link's end has begun (even when a newer one is open). A
  // failed write leaves a frame half sent, so it also drops the connection
  // (the reader thread then ends it) before the transport's exception passes
  // on.
  bool SendOn(uint64_t link, const std::string& text);
  // The same for a payload produced while it is sent (a reply converted as
  // it goes out): its pieces are masked and written one after another, and
  // the frame is never held whole.
  bool SendOn(uint64_t link, TextSource& payload);

  // Ends the connection: close frame, a pause of ClosePauseMs for the
  // server's answer, disconnect, OnDisconnected once (see the source for the
  // exact order), then waits for the reader thread. An attempt of
  // BeginConnect in progress is aborted first, without a close frame. The
  // pause holds no lock: SendOn for the closed link returns false at once
  // meanwhile. A server that has stopped reading holds Close up for at most
  // kCloseBoundMs: then the socket is shut down, which also releases a
  // writer stalled on it, and the close frame is given up.
  // The close frame carries `status` (websocket/detail/Frame.h: kCloseNormal,
  // kCloseGoingAway, ...), unless the reader has just failed the connection
  // or answers the server's close frame: then the status it left (the
  // failure's, or the echo of the server's) wins.
  void Close(uint16_t status = websocket::detail::kCloseNormal);

  // Fails the current connection from inside one of its event handlers
  // (onDataEvent, onPing), without throwing across threads: the failure is
  // only recorded here, and once the handler has returned the reader thread
  // reads nothing more, reports EWebSocketFailure with `reason` as its
  // message and `status` as its Status() through onError and the debugger
  // output, and ends the connection like after any failure: its close frame
  // carries `status` and `reason` (cut to 123 bytes, left out unless UTF-8).
  // `status` must be one a close frame may carry (IsValidCloseStatus), for
  // example kClosePolicyViolation; raises ESimpleWebSocketError otherwise.
  // Any thread, also the reader thread where a handler may run; called while
  // no handler of the connection runs, it takes effect when the next one
  // returns. Only the first call per connection counts.
  void FailConnection(uint16_t status, std::string reason);

  // The I/O handler the next Connect uses; null means a plain one.
  platform::IOHandler* IOHandler() const;
  void SetIOHandler(platform::IOHandler* handler);

  // The server that `url` names, as Connect reaches it (without a proxy):
  // its host, its port (the scheme's when none is written) and whether the
  // link is secure (wss, https). Raises what Connect raises for a port that
  // is none.
  struct Server {
    std::string host;
    uint16_t port = 0;
    bool secure = false;
  };
  static Server ServerOf(const std::string& url);

  // How long the server may take to answer the handshake, from the moment
  // the transport is open to the answer's empty line.
  static constexpr int kHandshakeTimeoutMs = 10000;
  // The pause after the close frame, before the disconnect.
  static constexpr int kCloseFramePauseMs = 200;
  // How long Close waits for the send lock, its close frame and the pause
  // before it shuts the socket down. Writes of a link that is not being
  // closed keep the transport's own bound (IOHandler::kWriteStallTimeoutMs).
  static constexpr int kCloseBoundMs = 1500;
  int ClosePauseMs = kCloseFramePauseMs;

 protected:
  // The reader thread's work: reads frames until a close frame arrives or the
  // connection closes, answering pings and handing events to the main thread.
  // A failure that ends it leaves the status of the close frame that follows
  // (EWebSocketFailure's own, 1011 for any other).
  virtual void ReadData();

 private:
  friend class TSimpleWebSocketClientThread;
  friend class SimpleWebSocketConnectThread;

  // An attempt, in the order it runs: PrepareAttempt on the main thread,
  // OpenAndHandshake on the caller of Connect or the attempt thread, then
  // FinishAttempt on the main thread.
  void PrepareAttempt(const std::string& url);
  void OpenAndHandshake(const platform::StopToken& stop);
  void FinishAttempt();
  // The attempt thread's body; `stop` is requested when Close aborts it.
  void RunAttempt(const platform::StopToken& stop);
  void DeliverFailure(const std::exception_ptr& failure);
  void AbortAttempt();
  // Sets the last attempt's thread aside and joins those that have ended;
  // with `wait`, waits for every one first.
  void ReapAttempts(bool wait);
  // A new key for this handshake; sets FExpectedAccept.
  std::string GenerateKey();
  void WriteHandshakeRequest(const std::string& host_text);
  void ReadHandshakeResponse(const platform::StopToken& stop);
  std::string ReadHandshakeLine(int64_t deadline_ms);
  void CloseFailedHandshake(const platform::StopToken& stop);
  void PrepareSecureHandler(bool secure);
  void OpenTransport(const platform::StopToken& stop);
  void StartReader();
  void WaitForPreviousReader();
  void SendCloseFrame(uint16_t status, const std::string& reason);
  std::unique_ptr<TSimpleWebSocketClientThread> SendCloseAndPause(uint16_t status,
                                                                  bool& destroying);
  // Reader thread: a ping or a pong, under FLock.
  void SendControlFrame(websocket::detail::OpCode opcode, const std::string& payload);
  // Writes one text frame of `payload` a piece at a time; the caller holds
  // FLock.
  void WriteTextFrame(TextSource& payload);
  bool HandleFrame(websocket::detail::FrameDecoder& decoder,
                   websocket::detail::FrameDecoder::Result result);
  bool DisconnectTransport();
  // Unless `stop` was requested by then, on the main thread.
  void RaiseDisconnected(const platform::StopToken& stop = {});
  // Runs a link event where FDelivery.link says.
  void HandOver(const std::function<void()>& call);
  void RaiseData(const TSWSCDataEvent TSimpleWebSocketClient::*event, EventExecutor& executor,
                 std::string text);
  // Reader thread: reports the failure that ended ReadData; false when the
  // onError handler itself raised.
  bool ReportReaderError(std::exception_ptr error);
  void HandleReaderEnd();
  // Reader thread, after a handler returned: raises the failure that
  // FailConnection recorded, if any.
  void RaiseRecordedFailure();
  // Reader thread, once ReadData has ended: its link's end has begun.
  void EndReading();
  // Reader thread, when ReadData ends with `error`: leaves the close frame's
  // status and reason for the Close that follows. The cause of a read that
  // failed because a write had dropped the link is that write's failure,
  // which is raised instead.
  void NoteReaderFailure(const std::exception& error);

  const EventDelivery FDelivery;
  std::string FExpectedAccept;
  // The Host line's value: set by PrepareAttempt before the attempt runs.
  std::string FHostText;
  bool FUpgraded = false;
  // Where the link is in its life (LinkLife.h): changed under FLock.
  LinkLife FLife;
  // The attempt thread of the last BeginConnect. Guarded by FLock.
  std::unique_ptr<SimpleWebSocketConnectThread> FAttempt;
  // Threads of earlier attempts that delivered their outcome, joined once
  // they have ended. Main thread.
  std::vector<std::unique_ptr<SimpleWebSocketConnectThread>> FEndedAttempts;
  std::unique_ptr<TSimpleWebSocketClientThread> FReader;  // guarded by FLock
  // A reader that ended its connection by itself and is finishing its body;
  // joined by the next Connect or the destructor. Guarded by FLock.
  std::unique_ptr<TSimpleWebSocketClientThread> FEndedReader;
  // Where a text frame is put together a piece at a time. Guarded by FLock.
  std::vector<uint8_t> FPiece;
  std::atomic<int64_t> FLastFrameMs{0};
  std::vector<std::string> FResponseHeaders;
  std::string FLastText;
  std::exception_ptr FLastError;
  mutable std::mutex FLock;

  // Declared before the transport, which may use it until it is destroyed.
  std::unique_ptr<platform::TlsIOHandler> FOwnedHandler;
  platform::ProxyTunnel FTunnel;
  platform::TcpTransport FTransport;
};

}  // namespace halvern
