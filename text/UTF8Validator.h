#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace halvern {

// Strict UTF-8, as RFC 3629 (section 4) defines it: the one decoding rule of
// the program, used wherever UTF-8 becomes code points or is checked.
//
//   - A character is 1 to 4 bytes: a lead byte, then continuation bytes
//     (0x80 to 0xBF) as many as the lead byte announces.
//   - Overlong forms are not UTF-8: C0 and C1 never lead, E0 must be followed
//     by A0..BF and F0 by 90..BF. So no sequence but 2F ever reads as "/", and
//     none but 00 as a zero byte.
//   - Surrogates (U+D800 to U+DFFF, ED A0..BF ..) are not UTF-8; ED must be
//     followed by 80..9F.
//   - Nothing above U+10FFFF: F4 must be followed by 80..8F, F5 to FF never
//     lead.
//   - A sequence cut off by the end of the text, or by a byte that is not the
//     continuation it needs, is not UTF-8.

// What DecodeUtf8Character found.
struct Utf8Character {
  // The code point, or kNotUtf8 when the bytes are not UTF-8.
  uint32_t code_point;
  // Bytes taken, at least 1. A sequence that is not UTF-8 takes its first
  // byte and the continuation bytes that follow it, up to as many as that
  // byte announces by its leading one bits (one for a continuation byte or
  // 0xFF): one replacement per broken sequence, and never a byte that could
  // begin the next character (ASCII, a lead byte).
  size_t length;
};

inline constexpr uint32_t kNotUtf8 = 0xFFFFFFFF;

// Decodes the character that begins at `at` (less than text.size()).
Utf8Character DecodeUtf8Character(std::string_view text, size_t at);

// Length of the run of ASCII bytes at the start of [begin, end), read sixteen
// bytes at a time (eight without SSE2): the fast path of every scan over
// mostly ASCII text.
size_t AsciiRun(const uint8_t* begin, const uint8_t* end);

// Whether all of `text` is UTF-8 by the rules above.
bool IsValidUtf8(std::string_view text);

// Checks a text that arrives in pieces (the fragments of a WebSocket text
// message), carrying a character cut between two pieces over to the next.
// It fails as soon as the bytes seen so far cannot begin valid UTF-8, so a
// bad fragment is refused before the rest of its message arrives.
//
// Not thread-safe; cheap to copy.
class Utf8Validator {
 public:
  // Checks the next piece. False once the text so far is not the beginning
  // of valid UTF-8; from then on every call answers false.
  bool Add(std::string_view piece);

  // Whether the text so far is valid and ends on a character boundary: what
  // a whole text must be once its last piece has been added.
  bool Complete() const { return valid_ && needed_ == 0; }

  // Where the text stopped being UTF-8: the offset (over all pieces) of the
  // first byte that broke it. Meaningful only after Add answered false.
  uint64_t FailedAt() const { return checked_; }

  // Forgets everything: the next piece begins a new text.
  void Reset() { *this = Utf8Validator(); }

 private:
  bool Fail(uint64_t at);

  bool valid_ = true;
  uint8_t needed_ = 0;    // continuation bytes the open character still needs
  uint8_t low_ = 0x80;    // range of the next continuation byte
  uint8_t high_ = 0xBF;
  uint64_t checked_ = 0;  // bytes accepted so far
};

}  // namespace halvern
