#pragma once
// The web content of a window, or a child web view laid over part of a window. Every method runs on the UI thread
// only; workers reach web views through AppHandle::post_to_ui.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace tovanta::platform {

// The completion value of an evaluated script as JSON, or why it could not be run.
using EvalCallback = std::function<void(Result<Json>)>;

// The current page's address, parsed: its standard text form and its host ("" when it has none, as about:blank).
struct PageAddress {
  std::string text;
  std::string host;
};

// A rectangle in physical pixels whose size may be zero or negative, as callers computed it.
struct ViewRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const ViewRect&) const = default;
};

enum class ColorScheme { light = 1, dark = 2 };

class WebView {
 public:
  virtual ~WebView() = default;

  virtual const std::string& label() const = 0;
  // The address of the current page ("tovanta://localhost/index.html"); empty before the first navigation.
  virtual std::string url() const = 0;
  // Starts loading `url`; fails, loading nothing, when the text is not an absolute address.
  virtual Status navigate(const std::string& url) = 0;
  virtual void reload() = 0;
  // Runs `script` in the page. `done`, when given, later receives the script's completion value (a value that JSON
  // cannot hold becomes null) on the UI thread; it is never called when the page goes away first.
  virtual void eval(const std::string& script, EvalCallback done = {}) = 0;

  // The navigation state as the engine reports it: the address (not normalised), the document title and the two
  // history flags.
  virtual Result<std::string> source() const = 0;
  virtual Result<std::string> document_title() const = 0;
  virtual Result<bool> can_go_back() const = 0;
  virtual Result<bool> can_go_forward() const = 0;
  // One step through the history; nothing happens at its end.
  virtual Status go_back() = 0;
  virtual Status go_forward() = 0;
  virtual Result<PageAddress> address() const = 0;

  // The page zoom (1.0 is 100 %).
  virtual double zoom_factor() const = 0;
  virtual void set_zoom_factor(double factor) = 0;
  // The scale factor of the window that holds the view.
  virtual Result<double> window_scale_factor() const = 0;
  // Places the view at a rectangle of physical pixels in its window; a window's own page moves and sizes the
  // window.
  virtual Status set_view_bounds(const ViewRect& bounds) = 0;
  // The colour scheme pages are told the user prefers; it belongs to the view's profile.
  virtual Status set_preferred_color_scheme(ColorScheme scheme) = 0;
};

// What a child web view is created with: a label unique among all web views, the first address and the placeholder
// rectangle in logical pixels of its window. Its background is opaque.
struct ChildWebViewOptions {
  std::string label;
  std::string url;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// A web view of outside sites inside a window: its own browsing profile, no application API and no IPC bridge.
// Every method runs on the UI thread only; after close() the operations fail.
class ChildWebView : public WebView {
 public:
  // The label of the window that holds the view now.
  virtual std::string window_label() const = 0;
  // Position and size in logical pixels of the holding window.
  virtual Status set_position(double x, double y) = 0;
  virtual Status set_size(double width, double height) = 0;
  // Gives the page the keyboard focus.
  virtual Status focus() = 0;
  virtual Status close() = 0;
  // Moves the live page (history, storage and login state kept) into the window `window_label`, at the same place.
  virtual Status move_to_window(std::string_view window_label) = 0;
};

}  // namespace tovanta::platform
