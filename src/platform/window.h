#pragma once
// A top-level window of the application: one web view, found by its label. Every method runs on the UI thread
// only; workers reach windows through AppHandle::post_to_ui or run_on_ui (platform/ui_thread.h).

#include <functional>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/events.h"
#include "platform/geometry.h"
#include "platform/webview.h"

namespace tovanta::platform {

enum class CloseDecision { close, keep_open };

// Asked when the user or the system asks to close a window (and by Window::close); keep_open holds the close back.
using CloseRequestHandler = std::function<CloseDecision()>;

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;
  virtual WebView& webview() = 0;

  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void minimize() = 0;
  // Restores a minimized window to its previous state.
  virtual void unminimize() = 0;
  // Raises the window and gives it the keyboard focus.
  virtual void set_focus() = 0;
  virtual void set_title(const std::string& title) = 0;
  // Keeps the window above others and raises it; it is never hidden and shown again for this, so calling it
  // often (a focus loop) does not flicker.
  virtual void set_always_on_top(bool on_top) = 0;
  // True: pointer and touch input pass through the window to what lies below it. Fails when the window system
  // refuses the change.
  virtual Status set_ignore_cursor_events(bool ignore) = 0;
  virtual std::string title() const = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_minimized() const = 0;
  // The window holds the keyboard focus.
  virtual bool is_focused() const = 0;

  // The outer position and the inner (content) size, in physical pixels.
  virtual PhysicalRect bounds() const = 0;
  virtual void set_bounds(const PhysicalRect& bounds) = 0;
  virtual double scale_factor() const = 0;
  // The monitor that holds most of the window; nothing when it is on none.
  virtual std::optional<Monitor> current_monitor() const = 0;
  // Lets the user move the window with the pointer whose button is down (undecorated windows' drag regions).
  virtual void start_dragging() = 0;

  // Replaces the close-request handler; without one a close request closes.
  virtual void set_close_request_handler(CloseRequestHandler handler) = 0;
  // Asks to close the window, as the user's close button does: the handler may keep it open.
  virtual void close() = 0;
  // Closes the window at once, without asking; its label becomes free.
  virtual void destroy() = 0;
};

}  // namespace tovanta::platform
