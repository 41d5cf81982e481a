#include "websocket/WebSocketClientThread.h"

#include "platform/net/TcpTransport.h"
#include "platform/system/System.h"
#include "platform/thread/MainThread.h"
#include "websocket/WebSocketClient.h"
#include "websocket/detail/FrameDecoder.h"

namespace halvern {

namespace {

using websocket::detail::FrameDecoder;

constexpr std::string_view kNotUpgraded = "Not upgraded";
constexpr std::string_view kAbortPrefix = "WebSocket abort:";

// The transport's buffered input as the decoder's byte source. It asks the
// transport only for bytes the decoder is certain to read, so nothing is
// taken from the connection that the byte-by-byte reading would not take.
class TransportByteSource : public websocket::detail::ByteSource {
 public:
  explicit TransportByteSource(platform::TcpTransport& transport) : transport_(transport) {}

 protected:
  size_t Fill(uint8_t* buffer, size_t size) override {
    if (size == 1) {
      buffer[0] = transport_.ReadByte();
    } else {
      transport_.ReadBytes(buffer, size);
    }
    return size;
  }

 private:
  platform::TcpTransport& transport_;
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
    FFinished.wait(false);
  }
}

// The thread body: read, report a failure, end the connection if nobody else
// does. An exception from the onError handler ends the body at once.
void TSimpleWebSocketClientThread::Execute() {
  bool handle_end = true;
  try {
    FClient.ReadData();
  } catch (...) {
    handle_end = FClient.ReportReaderError(std::current_exception());
  }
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
  FFinished = true;
  FFinished.notify_all();
  platform::MainThread::Wake();
}

void TSimpleWebSocketClient::ReadData() {
  if (!FUpgraded) throw ESimpleWebSocketError(std::string(kNotUpgraded));
  TransportByteSource source(FTransport);
  FrameDecoder decoder;
  while (Connected()) {
    switch (decoder.Step(source)) {
      case FrameDecoder::Result::kNone:
        break;
      case FrameDecoder::Result::kCloseBegun:
        return;
      case FrameDecoder::Result::kFrame:
        if (decoder.OpCode() == websocket::detail::kPingOpCode) {
          SendPong(decoder.Payload());
          RaiseData(&TSimpleWebSocketClient::onPing, std::move(decoder.Payload()));
        } else {
          RaiseData(&TSimpleWebSocketClient::onDataEvent, std::move(decoder.Payload()));
        }
        break;
    }
  }
}

// Hands a data event to the main thread and waits until its handler
// returned; a handler's exception comes back here. Whether a handler is
// assigned is looked at on the main thread, where handlers are assigned.
void TSimpleWebSocketClient::RaiseData(const TSWSCDataEvent TSimpleWebSocketClient::*event,
                                       std::string text) {
  FLastText = std::move(text);
  HandOver([this, event] {
    if (this->*event) (this->*event)(*this, FLastText);
  });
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
  platform::OutputDebugString(std::string(kAbortPrefix) + message);
  return true;
}

// Reader thread, after ReadData: a Close that has begun since the last
// Connect owns this thread object; otherwise the thread ends the connection
// itself, after handing its object to the slot the next Connect (or the
// destructor) joins, so that this Close never waits for itself.
void TSimpleWebSocketClient::HandleReaderEnd() {
  {
    std::lock_guard lock(FLock);
    if (FClosing) return;
    FEndedReader = std::move(FReader);
  }
  Close();
}

}  // namespace halvern
