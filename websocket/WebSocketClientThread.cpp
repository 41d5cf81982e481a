#include "websocket/WebSocketClientThread.h"

#include <optional>
#include <utility>

#include "base/Clock.h"
#include "base/Format.h"
#include "base/PeerText.h"
#include "platform/net/TcpTransport.h"
#include "platform/system/System.h"
#include "platform/thread/MainThread.h"
#include "websocket/WebSocketClient.h"
#include "websocket/detail/FrameDecoder.h"
#include "websocket/detail/Heartbeat.h"

namespace halvern {

namespace {

using websocket::detail::FrameDecoder;
using websocket::detail::Heartbeat;
using websocket::detail::OpCode;

constexpr std::string_view kNotUpgraded = "Not upgraded";
constexpr std::string_view kAbortPrefix = "WebSocket abort:";
constexpr std::string_view kLinkDead =
    "The server sent nothing for %d ms, not even the pong to a ping: the connection is dead";

// The transport's buffered input as the decoder's byte source. Every wait
// for bytes is bounded by the heartbeat: a quiet server is pinged, a silent
// one ends the read with ESimpleWebSocketError.
class TransportByteSource : public websocket::detail::ByteSource {
 public:
  TransportByteSource(platform::TcpTransport& transport, uint32_t heartbeat_interval_ms,
                      std::function<void()> send_ping)
      : transport_(transport),
        heartbeat_(heartbeat_interval_ms, NowMs()),
        send_ping_(std::move(send_ping)) {}

 protected:
  size_t Fill(uint8_t* buffer, size_t size) override {
    for (;;) {
      const size_t got = transport_.ReadSome(buffer, size, heartbeat_.WaitMs(NowMs()));
      const int64_t now = NowMs();
      if (got > 0) {
        heartbeat_.Heard(now);
        return got;
      }
      switch (heartbeat_.Silence(now)) {
        case Heartbeat::Action::kWait:
          break;
        case Heartbeat::Action::kSendPing:
          send_ping_();
          break;
        case Heartbeat::Action::kGiveUp:
          throw ESimpleWebSocketError(Format(kLinkDead, {heartbeat_.SilentMs(now)}));
      }
    }
  }

 private:
  platform::TcpTransport& transport_;
  Heartbeat heartbeat_;
  std::function<void()> send_ping_;
};

}  // namespace

TSimpleWebSocketClientThread::TSimpleWebSocketClientThread(TSimpleWebSocketClient& client)
    : FClient(client), FThread([this] { Execute(); }) {}

TSimpleWebSocketClientThread::~TSimpleWebSocketClientThread() {
  if (FThread.joinable()) FThread.join();
}

void TSimpleWebSocketClientThread::WaitFor() {
  if (platform::MainThread::IsCurrent()) {
    platform::MainThread::ServeUntil([this] { return Finished(); });
  } else {
    FFinished.Wait();
  }
}

// The thread body: read, report a failure, end the connection if nobody else
// does. An exception from the onError handler ends the body at once.
void TSimpleWebSocketClientThread::Execute() {
  bool handle_end = true;
  std::exception_ptr error;
  try {
    FClient.ReadData();
  } catch (...) {
    error = std::current_exception();
  }
  FClient.EndReading();
  if (error) handle_end = FClient.ReportReaderError(error);
  if (handle_end) {
    try {
      FClient.HandleReaderEnd();
    } catch (...) {
      // The thread has nobody to report to; the connection is closed.
    }
  }
  Finish();
}

// Last act of the body: whoever waits in WaitFor may go on and join.
void TSimpleWebSocketClientThread::Finish() {
  FFinished.Set();
  platform::MainThread::Wake();
}

void TSimpleWebSocketClient::ReadData() {
  if (!FUpgraded) throw ESimpleWebSocketError(std::string(kNotUpgraded));
  FLastFrameMs = NowMs();
  TransportByteSource source(FTransport, HeartBeatInterval,
                             [this] { SendControlFrame(OpCode::Ping, {}); });
  FrameDecoder decoder;
  try {
    while (Connected()) {
      if (!HandleFrame(decoder, decoder.Next(source))) return;
    }
  } catch (const std::exception& error) {
    NoteReaderFailure(error);
    throw;
  }
}

// The reader has stopped reading: whatever ended it, its link's end has begun
// (waiting requests of that link are no longer relayed) before the failure is
// reported and the connection closed.
void TSimpleWebSocketClient::EndReading() {
  std::lock_guard lock(FLock);
  FLife.EndReading(FLife.ReaderLink());
}

// Reader thread, after a handler returned: the failure FailConnection
// recorded ends the connection.
void TSimpleWebSocketClient::RaiseRecordedFailure() {
  std::optional<LinkLife::CloseFrame> failure;
  {
    std::lock_guard lock(FLock);
    failure = FLife.RecordedFailure();
  }
  if (failure) throw EWebSocketFailure(std::move(failure->reason), failure->status);
}

// Section 7.1.7: the Close that ends this connection says why: the failure's
// own status and message, or 1011 for a failure of the client itself (a
// handler's exception, a dead link). Only a failure the client names is
// quoted in the frame: other messages may tell the server about the devices.
void TSimpleWebSocketClient::NoteReaderFailure(const std::exception& error) {
  std::exception_ptr send_failure;
  {
    std::lock_guard lock(FLock);
    if (const auto* failure = dynamic_cast<const EWebSocketFailure*>(&error)) {
      FLife.LeaveCloseFrame(failure->Status(), failure->Message());
    } else {
      FLife.LeaveCloseFrame(websocket::detail::kCloseInternalError);
    }
    send_failure = FLife.SendFailure();
  }
  if (send_failure && dynamic_cast<const platform::ETransportError*>(&error) != nullptr) {
    std::rethrow_exception(send_failure);
  }
}

// Section 5.5: pings are answered at once, pongs only show that the link is
// alive, a close frame ends the reading. False when reading must stop.
bool TSimpleWebSocketClient::HandleFrame(FrameDecoder& decoder, FrameDecoder::Result result) {
  FLastFrameMs = NowMs();
  std::string& payload = decoder.Payload();
  switch (result) {
    case FrameDecoder::Result::kClose: {
      // Section 5.5.1: the answer echoes the server's status, 1000 for none.
      const uint16_t status = decoder.CloseStatus();
      std::lock_guard lock(FLock);
      FLife.LeaveCloseFrame(status == websocket::detail::kCloseNoStatus
                                ? websocket::detail::kCloseNormal
                                : status);
      return false;
    }
    case FrameDecoder::Result::kPing:
      SendControlFrame(OpCode::Pong, payload);
      if (!payload.empty()) {
        RaiseData(&TSimpleWebSocketClient::onPing, *FDelivery.link, std::move(payload));
      }
      return true;
    case FrameDecoder::Result::kPong:
      return true;
    case FrameDecoder::Result::kMessage:
      if (!LinkOpen(FLife.ReaderLink())) {
        // The link's end has begun: the message is dropped unread, and the
        // reader reads on only for the server's close frame. A failure that
        // ended it ends the reading now.
        RaiseRecordedFailure();
        return true;
      }
      if (!payload.empty()) {
        RaiseData(&TSimpleWebSocketClient::onDataEvent, *FDelivery.data, std::move(payload));
      }
      return true;
  }
  return true;
}

// Runs a data event's handler through `executor` and waits until it has
// returned; a handler's exception comes back here, and so does a failure
// that FailConnection recorded meanwhile. Whether a handler is assigned is
// looked at where the handler runs.
void TSimpleWebSocketClient::RaiseData(const TSWSCDataEvent TSimpleWebSocketClient::*event,
                                       EventExecutor& executor, std::string text) {
  FLastText = std::move(text);
  FLife.NoteMessage();
  executor.Run([this, event] {
    if (this->*event) (this->*event)(*this, FLastText);
  });
  RaiseRecordedFailure();
}

bool TSimpleWebSocketClient::ReportReaderError(std::exception_ptr error) {
  FLastError = error;
  std::string message;
  try {
    HandOver([this, &message] {
      try {
        std::rethrow_exception(FLastError);
      } catch (const std::exception& exception) {
        message = MessageOf(exception);
        if (onError) onError(*this, exception);
      } catch (...) {
        const Exception unknown("Unknown exception");
        message = unknown.Message();
        if (onError) onError(*this, unknown);
      }
    });
  } catch (...) {
    FLastError = nullptr;
    return false;
  }
  FLastError = nullptr;
  // The message may quote the server (a relayed request, for one).
  platform::OutputDebugString(std::string(kAbortPrefix) + PeerText(message));
  return true;
}

// Reader thread, after ReadData: a Close that has begun since the last
// Connect owns this thread object; otherwise the thread ends the connection
// itself, after handing its object to the slot the next Connect (or the
// destructor) joins, so that this Close never waits for itself.
void TSimpleWebSocketClient::HandleReaderEnd() {
  {
    std::lock_guard lock(FLock);
    if (FLife.Closing()) return;
    FEndedReader = std::move(FReader);
  }
  Close();
}

}  // namespace halvern
