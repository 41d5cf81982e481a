#include "platform/toolkit/controls/Anchors.h"

#include <algorithm>

namespace halvern::platform {

namespace {

// One axis: the control's start and length given whether it keeps its distance
// to the near and to the far edge, when that axis grew by `delta`.
void Stretch(bool near, bool far, int delta, int& start, int& length) {
  if (near && far) {
    length = std::max(0, length + delta);
  } else if (far) {
    start += delta;
  }
}

}  // namespace

Bounds AnchoredBounds(const Bounds& design, TAnchors anchors, Size design_client, Size client) {
  Bounds bounds = design;
  Stretch(anchors.Contains(akLeft), anchors.Contains(akRight), client.width - design_client.width,
          bounds.left, bounds.width);
  Stretch(anchors.Contains(akTop), anchors.Contains(akBottom), client.height - design_client.height,
          bounds.top, bounds.height);
  return bounds;
}

}  // namespace halvern::platform
