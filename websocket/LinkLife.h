#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace halvern {

// Where the WebSocket client's link is in its life, as one value: its number,
// its phase and what its end carries. TSimpleWebSocketClient owns one and
// changes it only through the transitions below; the combinations that
// cannot happen cannot be written.
//
//   kIdle       ─BeginAttempt─▶ kAttempting
//   kAttempting ─Open─▶ kOpen            ─BeginClose─▶ kClosing
//   kOpen       ─EndLink, RecordFailure, EndReading of its reader─▶ kEnding
//   kOpen, kEnding ─BeginClose─▶ kClosing
//   kClosing    ─BeginAttempt─▶ kAttempting (the next connection)
//
// A link is open from Open to the
// first EndLink, RecordFailure, EndReading of its own reader or BeginClose:
// from then on SendOn refuses it and its reader hands nothing on.
//
// Close moves it to kClosing in step 2 of its sequence, which
// TSimpleWebSocketClient::Close tells with its bounds.
//
// Threads: every transition runs with the client's FLock held, but for the
// transport's notification that it closed (from whichever thread
// disconnects). The link's number, whether it is open and whether an attempt
// runs are also read without the lock (atomics), so that the main thread
// never waits for a writer; the reader's own link number is set before the
// reader starts and read by it alone.
class LinkLife {
 public:
  enum class Phase {
    kIdle,        // no attempt yet
    kAttempting,  // connecting and handshaking; not open
    kOpen,        // the reader reads, SendOn sends
    kEnding,      // its end has begun (a failure, the reader stopped), no Close yet
    kClosing,     // Close under way or done; ends with the next attempt
  };

  Phase CurrentPhase() const;

  // The current connection's number (0 before the first attempt). Any thread.
  uint64_t Link() const { return link_.load(); }
  // Whether `link` is open: opened and its end not begun. Any thread.
  bool IsOpen(uint64_t link) const { return link != 0 && open_link_.load() == link; }

  // --- Transitions: with the client's FLock held. ---

  // Precondition: no attempt runs, and any earlier reader has ended. A new
  // connection: its number, nothing of the last one's end kept.
  void BeginAttempt();
  // Precondition: kAttempting, handshake validated. The reader of this link
  // starts after it.
  void Open();
  // The open link's end has begun (FailConnection, a reader that stopped, a
  // refused message): nothing changes if it had.
  void EndLink() { open_link_ = 0; }
  // The reader of link `reader` stopped reading: that link's end begins
  // unless a newer one is open.
  void EndReading(uint64_t reader);
  // Close began: the link ends; the status and reason that the close frame
  // carries (those left by the reader or the server's close frame, else
  // `status` and no reason) are handed over once.
  struct CloseFrame {
    uint16_t status;
    std::string reason;
  };
  CloseFrame BeginClose(uint16_t status);
  // The close frame went out: nothing follows it (RFC 6455 section 5.5.1).
  void CloseFrameSent() { close_sent_ = true; }
  bool CloseSent() const { return close_sent_; }
  bool Closing() const { return closing_; }

  // FailConnection: the first failure recorded for this connection ends its
  // link; a later one changes nothing. False when one was recorded already.
  bool RecordFailure(uint16_t status, std::string reason);
  // The failure FailConnection recorded, if any.
  std::optional<CloseFrame> RecordedFailure() const;
  // The reader stopped on a failure (or the server's close frame): the
  // status and reason the close frame will carry.
  void LeaveCloseFrame(uint16_t status, std::string reason = {});
  // A write of SendOn dropped the connection: the first such failure is the
  // cause the reader reports.
  void NoteSendFailure(std::exception_ptr failure);
  std::exception_ptr SendFailure() const { return send_failure_; }

  // The client is being destroyed: OnDisconnected fires only for a link that
  // was still connected.
  void BeginDestruction() { destroying_ = true; }
  bool Destroying() const { return destroying_; }

  // --- The attempt of BeginConnect; set under FLock, read without it. ---
  void AttemptStarted() { attempting_ = true; }
  // The attempt is over (delivered, or aborted); false when it was already.
  bool EndAttempt() { return attempting_.exchange(false); }
  bool Attempting() const { return attempting_.load(); }

  // --- The transport's own notification, from whichever thread disconnects. ---
  void NoteTransportClosed() { transport_closed_ = true; }
  // Whether the transport closed an open connection since last asked.
  bool TakeTransportClosed() { return transport_closed_.exchange(false); }

  // --- The reader's side; the reader thread alone, after Open. ---
  uint64_t ReaderLink() const { return reader_link_; }
  // The link of the message whose handler runs now (RelayRequest hands it to
  // the engine).
  uint64_t MessageLink() const { return message_link_; }
  void NoteMessage() { message_link_ = reader_link_; }

 private:
  std::atomic<uint64_t> link_{0};
  std::atomic<uint64_t> open_link_{0};  // 0 while none is open or its end has begun
  std::atomic<bool> attempting_{false};
  std::atomic<bool> transport_closed_{false};
  uint64_t reader_link_ = 0;
  uint64_t message_link_ = 0;
  bool opened_ = false;  // Open came for the current connection
  bool closing_ = false;
  bool close_sent_ = false;
  bool destroying_ = false;
  uint16_t close_status_ = 0;  // left for the close frame; 0: Close's own
  std::string close_reason_;
  uint16_t fail_status_ = 0;   // recorded by FailConnection; 0: none
  std::string fail_reason_;
  std::exception_ptr send_failure_;
};

}  // namespace halvern
