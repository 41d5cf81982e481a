// Feeds arbitrary server bytes to the frame decoder, in pieces whose sizes
// come from the input too. Peer input must only ever end in an error.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "websocket/WebSocketError.h"
#include "websocket/detail/FrameDecoder.h"

namespace {

struct EndOfInput {};

class FuzzSource : public halvern::websocket::detail::ByteSource {
 public:
  FuzzSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using halvern::websocket::detail::FrameDecoder;
  FuzzSource source(data, size);
  FrameDecoder decoder;
  try {
    while (decoder.Step(source) != FrameDecoder::Result::kCloseBegun) {
    }
  } catch (const EndOfInput&) {
  } catch (const halvern::ESimpleWebSocketError&) {
  }
  return 0;
}
