// Feeds arbitrary server bytes to the frame decoder, in pieces whose sizes
// come from the input too: fragmented messages, control frames between
// fragments, every protocol violation. Peer input must only ever end in the
// decoder's own errors, and what comes out must keep the decoder's promises.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "websocket/WebSocketError.h"
#include "websocket/detail/FrameDecoder.h"

namespace {

using halvern::websocket::detail::FrameDecoder;
using halvern::websocket::detail::OpCode;

struct EndOfInput {};

class FuzzSource : public halvern::websocket::detail::ByteSource {
 public:
  FuzzSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t Consumed() const { return at_; }

 protected:
  size_t Fill(uint8_t* buffer, size_t size) override {
    if (at_ == size_) throw EndOfInput();
    // The first byte of each piece says how long the piece is.
    const size_t piece = std::min<size_t>({size, size_ - at_, static_cast<size_t>(data_[at_] % 17 + 1)});
    std::copy_n(data_ + at_, piece, buffer);
    at_ += piece;
    return piece;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// A promise broken is a finding.
void Require(bool promise) {
  if (!promise) std::abort();
}

void Check(FrameDecoder& decoder, FrameDecoder::Result result, size_t consumed) {
  const size_t size = decoder.Payload().size();
  switch (result) {
    case FrameDecoder::Result::kMessage:
      Require(decoder.MessageType() == OpCode::Text || decoder.MessageType() == OpCode::Binary);
      Require(size <= halvern::websocket::detail::kMaxReceivedPayload && size <= consumed);
      break;
    case FrameDecoder::Result::kPing:
    case FrameDecoder::Result::kPong:
      Require(size <= halvern::websocket::detail::kMaxControlPayload);
      break;
    case FrameDecoder::Result::kClose:
      Require(halvern::websocket::detail::IsValidCloseStatus(decoder.CloseStatus()) ||
              (decoder.CloseStatus() == halvern::websocket::detail::kCloseNoStatus && size == 0));
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzSource source(data, size);
  FrameDecoder decoder;
  try {
    for (;;) {
      const FrameDecoder::Result result = decoder.Next(source);
      Check(decoder, result, source.Consumed());
      if (result == FrameDecoder::Result::kClose) break;
      // The reader moves each payload away; the next message starts afresh.
      std::string taken = std::move(decoder.Payload());
    }
  } catch (const EndOfInput&) {
  } catch (const halvern::ESimpleWebSocketError&) {
  }
  return 0;
}
