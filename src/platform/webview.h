#pragma once
// The web content of a window, or a child web view laid over part of a window. Every method runs on the UI thread
// only; workers reach web views through AppHandle::post_to_ui.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

class WebView;

// The scheme through which scripts in browser tabs ask for back and forward ("halvorn-nav://back").
inline constexpr std::string_view kNavigationCommandScheme = "halvorn-nav";

// Browser-tab events. Each handler runs on the UI thread with the web view that raised the event. Handlers are never
// removed: adding one twice runs it twice for every event.

// The page asked to open `url` in a new window. No window is opened for it once a handler is present.
using NewWindowHandler = std::function<void(WebView& sender, const std::string& url)>;
// A navigation of the main frame to `url` is about to start; true cancels it. Addresses of the navigation command
// scheme (kNavigationCommandScheme) reach these handlers too, but never load anything.
using NavigationStartingHandler = std::function<bool(WebView& sender, const std::string& url)>;
// Something about the page changed (see PageChange), or the address of its favicon did.
enum class PageChange { history, source, navigation_completed, document_title };
using PageChangedHandler = std::function<void(WebView& sender)>;

// A key going down in the page (auto-repeat included), with the key as a Windows virtual-key code and the
// modifiers held.
struct KeyPress {
  int virtual_key = 0;
  bool alt = false;
  bool ctrl = false;
  bool shift = false;
};
// True consumes the key: the page never sees it.
using KeyHandler = std::function<bool(WebView& sender, const KeyPress& key)>;

// A text the page posted through window.chrome.webview.postMessage, with the address of the document that posted
// it as the shell holds it (never a value from the page).
using PageMessageHandler = std::function<void(WebView& sender, const std::string& source, const std::string& text)>;

// What a Ctrl+wheel handler did with one vertical wheel step; the step is consumed unless it failed.
enum class WheelZoomOutcome { zoomed, unchanged, failed };
using CtrlWheelHandler = std::function<WheelZoomOutcome(WebView& sender, bool up)>;

// One native surface of a view that filters Ctrl+wheel: its native window id (0 when it has no native window of its
// own) and class name, and whether it was filtered before (refreshed), is filtered now (registered) or could not be
// filtered (failed).
struct WheelFilterTarget {
  enum class State { registered, refreshed, failed };
  std::int64_t id = 0;
  std::string class_name;
  State state = State::registered;
};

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

  // Browser-tab events (see the handler types above). A window's own page reports none of them: the defaults fail
  // with kNoBrowserEvents.
  virtual Status add_new_window_handler(NewWindowHandler handler);
  virtual Status add_navigation_starting_handler(NavigationStartingHandler handler);
  virtual Status add_page_changed_handler(PageChange change, PageChangedHandler handler);
  virtual Status add_favicon_changed_handler(PageChangedHandler handler);
  // The address of the page's favicon as the engine reports it; empty when it has none.
  virtual Result<std::string> favicon_url() const;
  virtual Status add_key_handler(KeyHandler handler);
  virtual Status add_page_message_handler(PageMessageHandler handler);
  // Filters vertical wheel steps with Ctrl held on every native surface of the view, now and on those that later
  // replace them; `handler` runs for each such step. A surface already filtered takes the new handler. Answers the
  // surfaces in order, or fails when the view has none.
  virtual Result<std::vector<WheelFilterTarget>> filter_ctrl_wheel(CtrlWheelHandler handler);
};

inline constexpr std::string_view kNoBrowserEvents = "a window's own page reports no browser events";

inline Status WebView::add_new_window_handler(NewWindowHandler) { return fail(std::string(kNoBrowserEvents)); }
inline Status WebView::add_navigation_starting_handler(NavigationStartingHandler) {
  return fail(std::string(kNoBrowserEvents));
}
inline Status WebView::add_page_changed_handler(PageChange, PageChangedHandler) {
  return fail(std::string(kNoBrowserEvents));
}
inline Status WebView::add_favicon_changed_handler(PageChangedHandler) { return fail(std::string(kNoBrowserEvents)); }
inline Result<std::string> WebView::favicon_url() const { return fail(std::string(kNoBrowserEvents)); }
inline Status WebView::add_key_handler(KeyHandler) { return fail(std::string(kNoBrowserEvents)); }
inline Status WebView::add_page_message_handler(PageMessageHandler) { return fail(std::string(kNoBrowserEvents)); }
inline Result<std::vector<WheelFilterTarget>> WebView::filter_ctrl_wheel(CtrlWheelHandler) {
  return fail(std::string(kNoBrowserEvents));
}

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
