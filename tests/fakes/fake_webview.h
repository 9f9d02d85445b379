#pragma once
// A child web view without a display: a history of pages, the operations it was asked for, and failures that a
// test arms one by one. Made by FakeAppHandle::create_child_webview; used on the fake's UI thread.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/webview.h"

namespace tovanta::fakes {

class FakeAppHandle;

class FakeWebView final : public platform::ChildWebView {
 public:
  FakeWebView(FakeAppHandle& app, std::string window, platform::ChildWebViewOptions options);

  struct Page {
    std::string url;
    std::string title;
  };
  // The history and the current entry in it; the first page is the creation address with an empty title.
  std::vector<Page> history;
  std::size_t current = 0;

  // Armed failures: each makes its operation fail with the text.
  std::optional<std::string> source_error;
  std::optional<std::string> title_error;
  std::optional<std::string> can_go_back_error;
  std::optional<std::string> can_go_forward_error;
  std::optional<std::string> go_back_error;
  std::optional<std::string> go_forward_error;
  std::optional<std::string> navigate_error;
  std::optional<std::string> address_error;
  std::optional<std::string> scale_error;
  std::optional<std::string> bounds_error;
  std::optional<std::string> color_scheme_error;

  // What was done to the view.
  int go_back_calls = 0;
  int go_forward_calls = 0;
  int reload_count = 0;
  int focus_count = 0;
  bool closed = false;
  std::vector<std::string> evaluated;
  std::optional<platform::ViewRect> view_bounds;
  std::optional<platform::ColorScheme> color_scheme;
  double zoom = 1.0;
  double scale = 1.0;          // of the holding window
  double x, y, width, height;  // logical placement
  std::string window;

  // Browser-tab events: armed failures of the add_* calls by name ("new_window", "navigation_starting", "history",
  // "source", "navigation_completed", "document_title", "favicon", "key", "page_message", "wheel"), the favicon's
  // address, and the native surfaces that Ctrl+wheel filtering meets (those in `unfilterable` fail).
  std::map<std::string, std::string> add_errors;
  std::string favicon;
  std::optional<std::string> favicon_error;
  std::vector<std::pair<std::int64_t, std::string>> surfaces = {{0, "FakeView"}, {42, "FakeRenderWidget"}};
  std::set<std::int64_t> unfilterable;

  // Raise an event as the engine would, running every handler added for it.
  void request_new_window(const std::string& url);
  // True when a handler cancelled it; otherwise the page is visited.
  bool start_navigation(const std::string& url);
  void change(platform::PageChange change);
  void change_favicon(std::string url);
  // True when a handler consumed it.
  bool press(const platform::KeyPress& key);
  void post_message(const std::string& text);
  // A vertical wheel step over the view: the handler's outcome, or none when no handler filters it (no Ctrl, a
  // zero delta or no registration).
  std::optional<platform::WheelZoomOutcome> wheel(bool ctrl, int delta);

  // Appends a page after the current one, as a finished navigation does.
  void visit(std::string url, std::string title);

  const std::string& label() const override { return label_; }
  std::string url() const override { return history[current].url; }
  Status navigate(const std::string& url) override;
  void reload() override { ++reload_count; }
  void eval(const std::string& script, platform::EvalCallback done) override;
  Result<std::string> source() const override;
  Result<std::string> document_title() const override;
  Result<bool> can_go_back() const override;
  Result<bool> can_go_forward() const override;
  Status go_back() override;
  Status go_forward() override;
  Result<platform::PageAddress> address() const override;
  double zoom_factor() const override { return zoom; }
  void set_zoom_factor(double factor) override { zoom = factor; }
  Result<double> window_scale_factor() const override;
  Status set_view_bounds(const platform::ViewRect& bounds) override;
  Status set_preferred_color_scheme(platform::ColorScheme scheme) override;
  Status add_new_window_handler(platform::NewWindowHandler handler) override;
  Status add_navigation_starting_handler(platform::NavigationStartingHandler handler) override;
  Status add_page_changed_handler(platform::PageChange change, platform::PageChangedHandler handler) override;
  Status add_favicon_changed_handler(platform::PageChangedHandler handler) override;
  Result<std::string> favicon_url() const override;
  Status add_key_handler(platform::KeyHandler handler) override;
  Status add_page_message_handler(platform::PageMessageHandler handler) override;
  Result<std::vector<platform::WheelFilterTarget>> filter_ctrl_wheel(platform::CtrlWheelHandler handler) override;

  std::string window_label() const override { return window; }
  Status set_position(double x, double y) override;
  Status set_size(double width, double height) override;
  Status focus() override;
  Status close() override;
  Status move_to_window(std::string_view window_label) override;

 private:
  Status added(const std::string& name) const;

  FakeAppHandle& app_;
  std::string label_;
  std::vector<platform::NewWindowHandler> new_window_handlers_;
  std::vector<platform::NavigationStartingHandler> navigation_handlers_;
  std::vector<std::pair<platform::PageChange, platform::PageChangedHandler>> change_handlers_;
  std::vector<platform::PageChangedHandler> favicon_handlers_;
  std::vector<platform::KeyHandler> key_handlers_;
  std::vector<platform::PageMessageHandler> message_handlers_;
  platform::CtrlWheelHandler wheel_handler_;
  std::set<std::int64_t> filtered_;
};

// The host of an absolute address as the fakes report it: between "://" and the first "/", "?", "#" or ":".
std::string fake_host_of(std::string_view url);

}  // namespace tovanta::fakes
