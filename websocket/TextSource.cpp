/*
 * Serves a payload from memory in pieces, and joins any source's pieces into one string.
 */
#include "websocket/TextSource.h"

#include <algorithm>
#include <cstring>

namespace halvern {

size_t StringTextSource::NextPiece(char* out, size_t room) {
  // At the end this is 0, which stops WholeText's loop.
  const size_t count = std::min(room, text_.size() - at_);
  std::memcpy(out, text_.data() + at_, count);
  at_ += count;
  return count;
}

std::string WholeText(TextSource& source) {
  std::string text;
  text.reserve(static_cast<size_t>(source.Size()));
  char piece[4096];
  for (size_t count; (count = source.NextPiece(piece, sizeof piece)) > 0;)
    text.append(piece, count);
  return text;
}

}  // namespace halvern
