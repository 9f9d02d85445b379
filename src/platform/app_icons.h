#pragma once
// The icon resources carried inside the executable. Windows executables carry an icon group; Linux executables
// carry none, and the shell passes no icon source there.

#include <cstdint>
#include <vector>

#include "core/result.h"

namespace tovanta::platform {

struct IconBitmaps {
  int width = 0;
  int height = 0;
  // The colour bitmap as 32-bit pixels (blue, green, red, alpha), rows top to bottom; empty for an icon that has
  // no colour bitmap.
  std::vector<std::uint8_t> color;
  // The mask bitmap read as 32-bit pixels of the same size.
  std::vector<std::uint8_t> mask;
};

struct IconSize {
  int width = 0;
  int height = 0;
};

class AppIcons {
 public:
  virtual ~AppIcons() = default;
  // The system's standard icon size; may report values below 1.
  virtual IconSize standard_icon_size() const = 0;
  // Loads icon resource `resource_id` at the given size in default colours and reads both of its bitmaps; the
  // handles are released before it returns. Fails with the system's error text.
  virtual Result<IconBitmaps> load_icon(int resource_id, IconSize size) const = 0;
};

}  // namespace tovanta::platform
