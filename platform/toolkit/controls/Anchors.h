#pragma once

#include <cstdint>
#include <initializer_list>

namespace halvern::platform {

// The window edges a control can be anchored to.
enum TAnchorKind : uint8_t { akLeft, akTop, akRight, akBottom };

// A set of anchors. A control anchored to an edge keeps its distance to that
// edge when the window is resized; anchored to two opposite edges, it grows
// and shrinks with the window.
class TAnchors {
 public:
  constexpr TAnchors(std::initializer_list<TAnchorKind> kinds) {
    for (TAnchorKind kind : kinds) FBits |= Bit(kind);
  }
  constexpr bool Contains(TAnchorKind kind) const { return (FBits & Bit(kind)) != 0; }
  constexpr bool operator==(const TAnchors&) const = default;

 private:
  static constexpr uint8_t Bit(TAnchorKind kind) { return static_cast<uint8_t>(1u << kind); }

  uint8_t FBits = 0;
};

// A control's place in its window's client area, in pixels.
struct Bounds {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;

  bool operator==(const Bounds&) const = default;
};

// The width and height of a window's client area, in pixels.
struct Size {
  int width = 0;
  int height = 0;

  bool operator==(const Size&) const = default;
};

// Where a control designed at `design` in a client area of `design_client`
// goes when the client area is `client`. A control anchored to neither of two
// opposite edges keeps its place on that axis.
Bounds AnchoredBounds(const Bounds& design, TAnchors anchors, Size design_client, Size client);

}  // namespace halvern::platform
