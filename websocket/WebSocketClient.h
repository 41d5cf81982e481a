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
#include "websocket/WebSocketError.h"
#include "websocket/detail/FrameDecoder.h"

namespace halvern {

class TSimpleWebSocketClient;
class TSimpleWebSocketClientThread;

// Events, bound to their handler's object; the component passes itself.
using TNotifyEvent = std::function<void(TSimpleWebSocketClient& Sender)>;
// `Headers` is the message, the answer line or the ping's payload.
using TSWSCDataEvent =
    std::function<void(TSimpleWebSocketClient& Sender, const std::string& Headers)>;
// `exception` is valid only during the call.
using TSWSCErrorEvent =
    std::function<void(TSimpleWebSocketClient& Sender, const std::exception& exception)>;

// A WebSocket client (RFC 6455, client side) over a TCP connection: opening
// handshake, one text frame per Send, and a reader thread per connection that
// answers pings and delivers the server's messages as events.
//
// Threads: Connect, Close, Send, the destructor and every event handler belong
// to the main thread (platform::MainThread). The reader thread hands each event
// to the main thread and waits until the handler has returned, so messages are
// handled one at a time, in order. Connected may be asked from any thread.
// Send may also be called from other threads; frame writes never interleave.
// Handlers must be assigned while no connection is open.
//
// Ownership: the client owns its transport, its lock, its answer lines, the
// reader thread of its connection, and the TLS handler it creates under
// AutoCreateHandler. A handler given to SetIOHandler stays its caller's and
// must outlive its use by the client.
class TSimpleWebSocketClient {
 public:
  TSimpleWebSocketClient();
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
  // The URL given to the last Connect.
  std::string URL;
  // Lines ("Name: value") added to the handshake request after its own, such
  // as "Authorization: Bearer <token>". Never logged or shown by the client.
  std::vector<std::string> RequestHeaders;
  // The HTTP proxy (http://[user:password@]host[:port]) that Connect tunnels
  // through with CONNECT; empty to connect directly.
  std::string ProxyURL;
  // A PEM file of roots trusted besides the system's, for the TLS handler
  // that AutoCreateHandler creates; empty for the system's alone.
  std::string CAFile;

  TNotifyEvent OnUpgrade;         // never raised
  TNotifyEvent onHeartBeatTimer;  // never raised
  TSWSCErrorEvent onError;        // the reader thread stopped on an exception
  TSWSCDataEvent onPing;          // a ping with payload was answered
  TSWSCDataEvent onConnectionDataEvent;  // one line of the handshake answer
  TSWSCDataEvent onDataEvent;     // one message with at least one byte
  TNotifyEvent OnConnected;       // TCP (and TLS) open, before the handshake
  TNotifyEvent OnDisconnected;    // the connection was closed

  // Opens a connection to `url` (ws, wss, http or https), performs the
  // handshake within kHandshakeTimeoutMs and starts the reader thread.
  // Returns once the handshake has been validated; raises otherwise, and then
  // the transport is closed again (with OnDisconnected) when it had opened.
  // A still open connection is closed first; a reader thread that is still
  // ending by itself is waited for.
  void Connect(const std::string& url);

  // Whether the TCP (and TLS) connection is open; says nothing about the
  // handshake. Never raises; safe from any thread.
  virtual bool Connected() const;

  // When the last frame from the server (a message's last fragment, a ping,
  // a pong, a close) arrived, in NowMs() milliseconds: the moment the
  // handshake was validated while none has arrived yet, 0 before the first
  // connection. Safe from any thread.
  int64_t LastFrameReceivedMs() const { return FLastFrameMs.load(); }

  // Sends `text`'s bytes as one text frame. Raises the transport's exception
  // when the write fails (also when not connected).
  void Send(const std::string& text);

  // The number of the current link: it changes at every Connect and every
  // Close, so a number taken while a message is handled names the link that
  // carried it. Safe from any thread.
  uint64_t Link() const { return FLink.load(); }
  // Any thread: sends `text` as one text frame if `link` is still the current
  // link and returns true; returns false, sending nothing, once that link has
  // been closed (even when a newer one is open). A failed write leaves a
  // frame half sent, so it also drops the connection (the reader thread then
  // ends it) before the transport's exception passes on.
  bool SendOn(uint64_t link, const std::string& text);

  // Ends the connection: close frame, 200 ms, disconnect, OnDisconnected (see
  // the source for the exact order), then waits for the reader thread.
  void Close();

  // The I/O handler the next Connect uses; null means a plain one.
  platform::IOHandler* IOHandler() const;
  void SetIOHandler(platform::IOHandler* handler);

  // How long the server may take to answer the handshake, from the moment
  // the transport is open to the answer's empty line.
  static constexpr int kHandshakeTimeoutMs = 10000;
  // The pause after the close frame, before the disconnect.
  static constexpr int kCloseFramePauseMs = 200;

 protected:
  // The reader thread's work: reads frames until a close frame begins or the
  // connection closes, answering pings and handing events to the main thread.
  virtual void ReadData();

 private:
  friend class TSimpleWebSocketClientThread;

  // A new key for this handshake; sets FExpectedAccept.
  std::string GenerateKey();
  void WriteHandshakeRequest(const std::string& host_text);
  void ReadHandshakeResponse();
  std::string ReadHandshakeLine(int64_t deadline_ms);
  void PrepareSecureHandler(bool secure);
  void OpenTransport();
  void StartReader();
  void WaitForPreviousReader();
  void SendCloseFrame(uint16_t status);
  // Reader thread: a ping or a pong, under FLock.
  void SendControlFrame(websocket::detail::TOpCode opcode, const std::string& payload);
  bool HandleFrame(websocket::detail::FrameDecoder& decoder,
                   websocket::detail::FrameDecoder::Result result);
  bool DisconnectTransport();
  void RaiseDisconnected();
  void HandOver(const std::function<void()>& call);
  void RaiseData(const TSWSCDataEvent TSimpleWebSocketClient::*event, std::string text);
  // Reader thread: reports the failure that ended ReadData; false when the
  // onError handler itself raised.
  bool ReportReaderError(std::exception_ptr error);
  void HandleReaderEnd();

  std::string FExpectedAccept;
  bool FUpgraded = false;
  std::unique_ptr<TSimpleWebSocketClientThread> FReader;  // guarded by FLock
  // A reader that ended its connection by itself and is finishing its body;
  // joined by the next Connect or the destructor. Guarded by FLock.
  std::unique_ptr<TSimpleWebSocketClientThread> FEndedReader;
  bool FClosing = false;     // guarded by FLock
  std::atomic<uint64_t> FLink{0};  // changed only under FLock
  bool FDestroying = false;  // guarded by FLock
  bool FTransportClosed = false;  // set by the transport's notification, under FLock
  // Status the next Close's frame carries (0: none), left by the reader;
  // guarded by FLock.
  uint16_t FCloseStatus = 0;
  std::atomic<int64_t> FLastFrameMs{0};
  std::vector<std::string> FResponseHeaders;
  std::string FLastText;
  std::exception_ptr FLastError;
  std::mutex FLock;

  // Declared before the transport, which may use it until it is destroyed.
  std::unique_ptr<platform::TlsIOHandler> FOwnedHandler;
  platform::ProxyTunnel FTunnel;
  platform::TcpTransport FTransport;
};

}  // namespace halvern
