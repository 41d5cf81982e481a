#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace halvern {

// The payload of a text message, handed to the client a piece at a time while
// the message goes out: a large payload is produced (converted, say) straight
// into the frame as it is sent, and never held whole a second time. The
// client asks Size() once, before the first piece.
//
// Not thread-safe: one sender reads a source, once.
class TextSource {
 public:
  // The least room NextPiece is ever given.
  static constexpr size_t kMinPieceRoom = 16;

  TextSource() = default;
  virtual ~TextSource() = default;

  // The payload's exact size in bytes.
  virtual uint64_t Size() const = 0;

  // Writes the next bytes of the payload to `out`, which has room for `room`
  // bytes (at least kMinPieceRoom), and returns how many it wrote: at least
  // one until the whole payload is written, 0 after that.
  virtual size_t NextPiece(char* out, size_t room) = 0;
};

// A payload that already stands in memory; `text` must outlive the source.
class StringTextSource : public TextSource {
 public:
  explicit StringTextSource(std::string_view text) : text_(text) {}
  uint64_t Size() const override { return text_.size(); }
  size_t NextPiece(char* out, size_t room) override;

 private:
  std::string_view text_;
  size_t at_ = 0;
};

// The whole payload of `source` as one text: for those who need it so (tests,
// small messages).
std::string WholeText(TextSource& source);

}  // namespace halvern
