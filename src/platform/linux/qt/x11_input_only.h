#pragma once
// A top-level X11 input-only window: it takes every pointer event over its rectangle and draws nothing, on any X
// server, composited or not. Override-redirect, so no window manager moves or decorates it. UI thread, on the
// shell's own X connection.

#include <cstdint>
#include <memory>

#include "platform/geometry.h"

namespace tovanta::platform::qt {

class X11InputOnlyWindow {
 public:
  // Null where the display is not X11.
  static std::unique_ptr<X11InputOnlyWindow> create(const PhysicalRect& rect);
  ~X11InputOnlyWindow();
  X11InputOnlyWindow(const X11InputOnlyWindow&) = delete;
  X11InputOnlyWindow& operator=(const X11InputOnlyWindow&) = delete;

  // Shown and put above every other window.
  void show();
  void hide();
  void raise();
  void set_rect(const PhysicalRect& rect);
  bool shown() const { return shown_; }
  std::uint32_t id() const { return window_; }

 private:
  X11InputOnlyWindow(void* connection, std::uint32_t window) : connection_(connection), window_(window) {}
  void* connection_;
  std::uint32_t window_;
  bool shown_ = false;
};

}  // namespace tovanta::platform::qt
