#pragma once
// The windows that the application's own screen capture must not show: a capture paints a protected window black
// in pictures of a monitor and sends only black pictures of the window itself. Other programs that read the screen
// are not affected. Thread-safe: set from the UI thread or a worker, read by capture threads.

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/geometry.h"

namespace tovanta::platform {

class CaptureExclusions {
 public:
  void set(NativeWindowId window, bool excluded) {
    std::lock_guard lock(mutex_);
    const auto it = std::ranges::find(windows_, window);
    if (excluded && it == windows_.end()) windows_.push_back(window);
    if (!excluded && it != windows_.end()) windows_.erase(it);
  }

  bool contains(NativeWindowId window) const {
    std::lock_guard lock(mutex_);
    return std::ranges::find(windows_, window) != windows_.end();
  }

  std::vector<NativeWindowId> windows() const {
    std::lock_guard lock(mutex_);
    return windows_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<NativeWindowId> windows_;
};

}  // namespace tovanta::platform
