#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace halvern {

// The growable byte buffer that JSON text is written into. It starts with a
// capacity of 50000 bytes and grows by 50000 bytes whenever a byte is to be
// written at its end, keeping what was written.
//
// (The storage underneath doubles when the capacity passes it, so that a long
// text is not copied once per step; Capacity() shows the 50000-byte steps.)
class TJSONbuffer {
 public:
  static constexpr size_t kCapacityStep = 50000;

  TJSONbuffer();

  TJSONbuffer(const TJSONbuffer&) = delete;
  TJSONbuffer& operator=(const TJSONbuffer&) = delete;

  void PutChar(char byte) {
    if (FPosition == FCapacity) Grow();
    FStorage[FPosition++] = byte;
  }
  void PutText(std::string_view text) {
    if (text.size() <= FCapacity - FPosition) {  // the usual case: it fits
      std::memcpy(FStorage.get() + FPosition, text.data(), text.size());
      FPosition += text.size();
      return;
    }
    PutTextGrowing(text);
  }

  // Room for `count` bytes at the write position, growing as often as needed;
  // the caller writes them and calls Advance with the number written.
  char* Reserve(size_t count);
  void Advance(size_t count) { FPosition += count; }

  size_t Capacity() const { return FCapacity; }
  size_t Size() const { return FPosition; }
  std::string_view View() const { return std::string_view(FStorage.get(), FPosition); }
  // The text written, leaving the buffer empty.
  std::string Take();

 private:
  void Grow();
  void PutTextGrowing(std::string_view text);

  std::unique_ptr<char[]> FStorage;
  size_t FStorageSize = 0;
  size_t FPosition = 0;
  size_t FCapacity = 0;
};

// Appends `text` as a quoted JSON string: `"`, `/` and `\` escaped with a
// backslash, \b \t \n \f \r for those controls, every other unit below U+0020
// or above U+007E as \u and four upper-case hex digits.
void PutString(TJSONbuffer& buffer, std::u16string_view text);

// Longest text of WriteFloat ("-1.23456789012345E-308" and the like).
inline constexpr size_t kMaxFloatChars = 32;

// Writes the float text of `value` to `out` (room for kMaxFloatChars) and
// returns its length: at most 15 significant digits, "." as decimal point
// whatever the locale, fixed notation for decimal exponents -3 .. 15 (of the
// form 0.d1d2... x 10^E), else d1.d2...E<exponent>; INF, -INF and NAN.
size_t WriteFloat(double value, char* out);
std::string FloatText(double value);

}  // namespace halvern
