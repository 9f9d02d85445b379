#pragma once
// Holding the whole keyboard of the desktop: while this process holds it, every key press and release goes to
// this process instead of to the focused application. The keyboard-hook helper process uses it.
//
// Threads: one thread, the helper process's main thread.

#include <cstdint>

#include "core/result.h"

namespace tovanta::platform {

class KeyboardGrab {
 public:
  // Releases the keyboard if it is held.
  virtual ~KeyboardGrab() = default;
  // Takes the keyboard; the desktop's reason when it cannot (no display, the keyboard held by another program).
  virtual Status grab() = 0;
  // Watches the process `process_id`, so that hold() returns when it ends; the system's error text when it
  // cannot be watched.
  virtual Status watch_process(std::uint32_t process_id) = 0;
  // Swallows the keys until the watched process ends (forever without one) or the desktop goes away, then
  // releases the keyboard.
  virtual void hold() = 0;
  // Releases the keyboard now.
  virtual void release() = 0;
};

}  // namespace tovanta::platform
