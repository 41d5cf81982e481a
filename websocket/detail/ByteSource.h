#pragma once

#include <cstddef>
#include <cstdint>

namespace halvern::websocket::detail {

// The received byte stream as the frame decoder reads it: a frame header in
// small reads, a payload in one read straight into its destination. A
// subclass adapts a real stream (the reader thread's transport, which keeps
// its own buffer) or a test's prepared bytes.
//
// Not thread-safe: one reader thread owns a source.
class ByteSource {
 public:
  ByteSource() = default;
  virtual ~ByteSource() = default;
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  // Stores the next `size` bytes of the stream at `out`, waiting until they
  // have all arrived. Raises what Fill raises.
  void Read(void* out, size_t size) {
    auto* next = static_cast<uint8_t*>(out);
    while (size > 0) {
      const size_t got = Fill(next, size);
      next += got;
      size -= got;
    }
  }

  uint8_t ReadByte() {
    uint8_t byte;
    Read(&byte, 1);
    return byte;
  }

 protected:
  // Stores at least one and at most `size` bytes at `buffer` and returns how
  // many. Raises when the stream ends or fails; how long it may wait for the
  // first byte is the subclass's to bound.
  virtual size_t Fill(uint8_t* buffer, size_t size) = 0;
};

}  // namespace halvern::websocket::detail
