#pragma once

#include <cstdint>

namespace halvern::platform {

// A colour as red, green and blue intensities.
struct TColor {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;

  bool operator==(const TColor&) const = default;
};

inline constexpr TColor clMaroon{128, 0, 0};
inline constexpr TColor clGreen{0, 128, 0};
inline constexpr TColor clWhite{255, 255, 255};

}  // namespace halvern::platform
