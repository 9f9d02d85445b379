#pragma once
// The application windows of the desktop: which one is in the foreground, which exist, and which process owns
// each. Every call reaches the window system afresh; nothing is cached.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace tovanta::platform {

using DesktopWindowId = std::uint64_t;

struct DesktopWindow {
  DesktopWindowId id = 0;
  std::uint32_t process_id = 0;  // 0 when the window does not name its process
  std::string title;             // empty when the window has none
};

class DesktopWindows {
 public:
  virtual ~DesktopWindows() = default;
  // The window that has the user's focus; absent when there is none (a locked screen, no window manager). Fails
  // with the system's text when the window system cannot be reached.
  virtual Result<std::optional<DesktopWindowId>> foreground_window() = 0;
  // The process that owns the window; 0 when it cannot be told.
  virtual std::uint32_t window_process_id(DesktopWindowId window) = 0;
  // The top-level application windows in the window system's order. Fails with the system's text when the window
  // system cannot be reached.
  virtual Result<std::vector<DesktopWindow>> windows() = 0;
};

}  // namespace tovanta::platform
