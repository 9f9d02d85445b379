#pragma once
// The icon images a window offers for itself.

#include <cstdint>
#include <vector>

#include "platform/desktop_windows.h"

namespace tovanta::platform {

struct IconImage {
  int width = 0;
  int height = 0;
  // Straight (not premultiplied) red, green, blue, alpha, rows top to bottom.
  std::vector<std::uint8_t> rgba;
};

class WindowIcons {
 public:
  virtual ~WindowIcons() = default;
  // Every size the window offers, in the window's order; empty when it offers none or cannot be read.
  virtual std::vector<IconImage> window_icons(DesktopWindowId window) = 0;
};

}  // namespace tovanta::platform
