#pragma once
// A top-level window of the application: one web view, found by its label. Every method runs on the UI thread
// only; workers reach windows through AppHandle::post_to_ui or run_on_ui (platform/ui_thread.h).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/events.h"
#include "platform/geometry.h"
#include "platform/webview.h"

namespace tovanta::platform {

enum class CloseDecision { close, keep_open };

// How strongly a window asks for the user's attention (X11 has one urgency hint for both).
enum class UserAttention { critical, informational };

// Asked when the user or the system asks to close a window (and by Window::close); keep_open holds the close back.
using CloseRequestHandler = std::function<CloseDecision()>;

// How a window sits among the others.
struct WindowStyle {
  bool always_on_top = false;
  bool click_through = false;  // set_ignore_cursor_events(true)
  bool skip_taskbar = false;
  bool translucent = false;  // a transparent background
  bool operator==(const WindowStyle&) const = default;
};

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
  // The outer rectangle, frame included, in physical pixels.
  virtual PhysicalRect outer_bounds() const = 0;
  // Moves and sizes the outer rectangle in one step; the stacking order and the focus stay as they are.
  virtual void set_outer_bounds(const PhysicalRect& bounds) = 0;
  // The outer position, in physical pixels.
  virtual void set_position(PhysicalPosition position) = 0;
  // The inner (content) size, in physical pixels.
  virtual void set_size(PhysicalSize size) = 0;
  // Centres the window in the work area of its monitor.
  virtual void center() = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  virtual void set_fullscreen(bool fullscreen) = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_fullscreen() const = 0;
  // Keeps the window above others and raises it to the top, showing it when it is hidden, without giving it the
  // keyboard focus: the focus stays where it was.
  virtual void raise_without_activation() = 0;
  // The window system's id of the window; fails once the window is gone.
  virtual Result<NativeWindowId> native_id() = 0;
  // Takes the frame (title bar and borders) away for good; the content then fills the outer rectangle.
  virtual void remove_frame() = 0;
  // Clips drawing and pointer input to the union of `rects` (physical pixels from the window's top-left corner);
  // outside them the window is not drawn and the pointer reaches what lies below. An empty list clips everything.
  // Fails when the window system refuses the region.
  virtual Status set_shape(const std::vector<PhysicalEdges>& rects) = 0;
  // The whole window is drawn and takes the pointer again.
  virtual Status clear_shape() = 0;
  // How the window is layered, from the window's own settings.
  virtual WindowStyle style() const = 0;
  // Lets the user move the window with the pointer whose button is down (undecorated windows' drag regions).
  virtual void start_dragging() = 0;

  // Marks the window as wanting the user's attention; none clears the mark. Fails where the window system has no
  // such mark.
  virtual Status request_user_attention(std::optional<UserAttention> kind);
  // Keeps the window out of the task bar, or puts it back.
  virtual Status set_skip_taskbar(bool skip);
  // Whether the window is drawn in a dark theme (the lightness of its palette).
  virtual bool is_dark_theme() const { return false; }

  // Replaces the close-request handler; without one a close request closes.
  virtual void set_close_request_handler(CloseRequestHandler handler) = 0;
  // Asks to close the window, as the user's close button does: the handler may keep it open.
  virtual void close() = 0;
  // Closes the window at once, without asking; its label becomes free.
  virtual void destroy() = 0;
};

inline Status Window::request_user_attention(std::optional<UserAttention>) {
  return fail("requesting the user's attention is not supported by this window");
}
inline Status Window::set_skip_taskbar(bool) { return fail("task bar presence is not supported by this window"); }

}  // namespace tovanta::platform
