#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace halvern::websocket::detail {

// The received byte stream as the frame decoder reads it: one byte at a time
// from a small buffer of its own. ReadByte is inline and cheap; only an empty
// buffer calls the virtual Fill. A subclass adapts a real stream (the TCP
// transport) or a test's prepared bytes.
//
// Not thread-safe: one reader thread owns a source.
class ByteSource {
 public:
  static constexpr size_t kBufferSize = 64 * 1024;

  ByteSource() : buffer_(std::make_unique<uint8_t[]>(kBufferSize)) {}
  virtual ~ByteSource() = default;
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  // The next byte of the stream, waiting as long as it takes. `ahead` (at
  // least 1) is how many bytes, this one included, the caller is certain to
  // read next: an empty buffer asks Fill for up to that many at once, never
  // for more, so no byte is taken from the stream that the caller would not
  // have read anyway.
  uint8_t ReadByte(uint64_t ahead = 1) {
    if (next_ == end_) Refill(ahead);
    return *next_++;
  }

 protected:
  // Stores at least one and at most `size` bytes at `buffer`, waiting until
  // they arrive, and returns how many. Raises when the stream ends or fails.
  virtual size_t Fill(uint8_t* buffer, size_t size) = 0;

 private:
  void Refill(uint64_t ahead) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(ahead, 1), kBufferSize));
    const size_t got = Fill(buffer_.get(), want);
    next_ = buffer_.get();
    end_ = next_ + got;
  }

  std::unique_ptr<uint8_t[]> buffer_;
  const uint8_t* next_ = nullptr;
  const uint8_t* end_ = nullptr;
};

}  // namespace halvern::websocket::detail
