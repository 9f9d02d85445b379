#pragma once
// An application handle without a display: windows that record what was done to them, events that are recorded
// instead of reaching pages, and a UI-thread queue that the test runs by hand (the thread that built the fake is
// the UI thread).

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/app_config.h"
#include "fakes/fake_webview.h"
#include "platform/app_handle.h"

namespace tovanta::fakes {

class FakeAppHandle;

class FakeWindow final : public platform::Window, public platform::WebView {
 public:
  FakeWindow(FakeAppHandle& app, config::WindowDefinition definition);

  config::WindowDefinition definition;
  bool visible = false;
  bool minimized = false;
  bool always_on_top = false;
  bool destroyed = false;
  bool focused = false;
  bool ignore_cursor_events = false;
  bool maximized = false;
  bool fullscreen = false;
  bool frameless = false;  // starts as the definition's decorations say
  int center_count = 0;
  int quiet_raise_count = 0;  // raise_without_activation
  // The shape handed to set_shape; none when cleared or never set.
  std::optional<std::vector<platform::PhysicalEdges>> shape;
  // What native_id answers; each window gets its own id.
  Result<platform::NativeWindowId> native_id_result;
  // What set_ignore_cursor_events answers.
  Status ignore_cursor_result;
  int focus_count = 0;
  int raise_count = 0;
  int drag_count = 0;
  int close_requests = 0;
  std::string current_title;
  std::string current_url;
  platform::PhysicalRect current_bounds;
  double scale = 1.0;
  std::vector<std::string> evaluated;
  // What eval() answers; errors included.
  Result<Json> eval_result = Json();

  const std::string& label() const override { return definition.label; }
  platform::WebView& webview() override { return *this; }
  void show() override { visible = true; }
  void hide() override { visible = false; }
  void minimize() override { minimized = true; }
  void unminimize() override { minimized = false; }
  void set_focus() override {
    ++focus_count;
    focused = true;
  }
  void set_title(const std::string& title) override { current_title = title; }
  void set_always_on_top(bool on_top) override {
    always_on_top = on_top;
    ++raise_count;
  }
  Status set_ignore_cursor_events(bool ignore) override {
    if (!ignore_cursor_result) return ignore_cursor_result;
    ignore_cursor_events = ignore;
    return {};
  }
  std::string title() const override { return current_title; }
  bool is_visible() const override { return visible; }
  bool is_minimized() const override { return minimized; }
  bool is_focused() const override { return focused; }
  platform::PhysicalRect bounds() const override { return current_bounds; }
  void set_bounds(const platform::PhysicalRect& bounds) override { current_bounds = bounds; }
  double scale_factor() const override { return scale; }
  // Without a frame the outer rectangle is the window's bounds.
  platform::PhysicalRect outer_bounds() const override { return current_bounds; }
  void set_outer_bounds(const platform::PhysicalRect& bounds) override { current_bounds = bounds; }
  void set_position(platform::PhysicalPosition position) override { current_bounds.position = position; }
  void set_size(platform::PhysicalSize size) override { current_bounds.size = size; }
  void center() override { ++center_count; }
  void maximize() override { maximized = true; }
  void unmaximize() override { maximized = false; }
  void set_fullscreen(bool on) override { fullscreen = on; }
  bool is_maximized() const override { return maximized; }
  bool is_fullscreen() const override { return fullscreen; }
  void raise_without_activation() override {
    always_on_top = true;
    visible = true;
    ++quiet_raise_count;
  }
  Result<platform::NativeWindowId> native_id() override { return native_id_result; }
  void remove_frame() override { frameless = true; }
  Status set_shape(const std::vector<platform::PhysicalEdges>& rects) override {
    shape = rects;
    return {};
  }
  Status clear_shape() override {
    shape.reset();
    return {};
  }
  platform::WindowStyle style() const override {
    return {always_on_top, ignore_cursor_events, definition.skip_taskbar, definition.transparent};
  }
  std::optional<platform::Monitor> current_monitor() const override;
  void start_dragging() override { ++drag_count; }
  // The attention request in force; none once cleared.
  std::optional<platform::UserAttention> attention;
  Status request_user_attention(std::optional<platform::UserAttention> kind) override {
    attention = kind;
    return {};
  }
  Status set_skip_taskbar(bool skip) override {
    definition.skip_taskbar = skip;
    return {};
  }
  void set_close_request_handler(platform::CloseRequestHandler handler) override {
    close_handler_ = std::move(handler);
  }
  void close() override;
  void destroy() override;

  std::string url() const override { return current_url; }
  Status navigate(const std::string& url) override {
    current_url = url;
    return {};
  }
  void reload() override {}
  void eval(const std::string& script, platform::EvalCallback done) override;

  // The window's own page as a web view: its address, no history, the window's scale factor.
  std::string document_title_text;
  std::optional<platform::ViewRect> view_bounds;
  std::optional<platform::ColorScheme> color_scheme;
  double zoom = 1.0;
  Result<std::string> source() const override { return current_url; }
  Result<std::string> document_title() const override { return document_title_text; }
  Result<bool> can_go_back() const override { return false; }
  Result<bool> can_go_forward() const override { return false; }
  Status go_back() override { return {}; }
  Status go_forward() override { return {}; }
  Result<platform::PageAddress> address() const override {
    return platform::PageAddress{current_url, fake_host_of(current_url)};
  }
  double zoom_factor() const override { return zoom; }
  void set_zoom_factor(double factor) override { zoom = factor; }
  Result<double> window_scale_factor() const override { return scale; }
  Status set_view_bounds(const platform::ViewRect& bounds) override {
    view_bounds = bounds;
    return {};
  }
  Status set_preferred_color_scheme(platform::ColorScheme scheme) override {
    color_scheme = scheme;
    return {};
  }

 private:
  FakeAppHandle& app_;
  platform::CloseRequestHandler close_handler_;
};

class FakeAppHandle final : public platform::AppHandle {
 public:
  struct Emitted {
    std::optional<std::string> target;  // none: to every page
    std::string name;
    std::string payload;  // JSON text
    bool operator==(const Emitted&) const = default;
  };

  FakeAppHandle();

  std::vector<platform::Monitor> monitor_list;  // the first is the primary one
  // create_window refuses these labels with the given error text.
  std::map<std::string, std::string> creation_failures;
  // Every window ever created, closed ones included, in creation order.
  std::vector<std::shared_ptr<FakeWindow>> created;

  // A window from its definition, or the definition of `label` with default settings.
  std::shared_ptr<FakeWindow> add_window(const std::string& label);
  std::shared_ptr<FakeWindow> fake_window(std::string_view label);
  // The child web view with this label, closed ones excluded.
  std::shared_ptr<FakeWebView> fake_child(std::string_view label);

  // Every event emitted so far, in order.
  std::vector<Emitted> emitted() const;
  // The page of `source` emits to everyone: native listeners hear it at once (call on the UI thread).
  void page_emit(const std::string& source, const std::string& name, const Json& payload);
  // Runs the posted UI work, including work posted meanwhile; returns how many items ran.
  std::size_t run_posted();
  // How many posted work items wait to run.
  std::size_t pending_posts() const;
  // Ends the "event loop": queued work is dropped and later posts are refused.
  void end_loop();
  std::optional<int> exit_code() const;

  std::shared_ptr<platform::Window> window(std::string_view label) override;
  std::vector<std::shared_ptr<platform::Window>> windows() override;
  Result<std::shared_ptr<platform::Window>> create_window(const config::WindowDefinition& definition) override;
  std::shared_ptr<platform::WebView> webview(std::string_view label) override;
  std::shared_ptr<platform::ChildWebView> child_webview(std::string_view label) override { return fake_child(label); }
  Result<std::shared_ptr<platform::ChildWebView>> create_child_webview(
      std::string_view window_label, const platform::ChildWebViewOptions& options) override;
  std::vector<platform::Monitor> monitors() override { return monitor_list; }
  std::optional<platform::Monitor> primary_monitor() override;
  void emit(std::string_view name, platform::EventPayload payload) override;
  void emit_to(std::string_view label, std::string_view name, platform::EventPayload payload) override;
  platform::ListenerId listen(std::string_view name, platform::EventHandler handler) override;
  void unlisten(platform::ListenerId id) override;
  bool post_to_ui(std::function<void()> work) override;
  std::function<bool(std::function<void()>)> ui_poster() override {
    return [this](std::function<void()> work) { return post_to_ui(std::move(work)); };
  }
  bool is_ui_thread() const override { return std::this_thread::get_id() == ui_thread_; }
  void clear_web_caches() override;
  void exit(int code) override;
  int web_cache_clears() const;

  void forget(const FakeWindow& window);
  void forget_child(const FakeWebView& child);

 private:
  void notify(const platform::AppEvent& event);

  std::thread::id ui_thread_;
  std::vector<std::shared_ptr<FakeWindow>> windows_;
  std::vector<std::shared_ptr<FakeWindow>> closed_;
  std::vector<std::shared_ptr<FakeWebView>> children_;
  std::vector<std::shared_ptr<FakeWebView>> closed_children_;
  mutable std::mutex mutex_;
  std::vector<Emitted> emitted_;
  std::deque<std::function<void()>> posted_;
  bool loop_running_ = true;
  std::optional<int> exit_code_;
  int web_cache_clears_ = 0;
  std::map<platform::ListenerId, std::pair<std::string, std::shared_ptr<platform::EventHandler>>> listeners_;
  platform::ListenerId next_listener_ = 1;
};

}  // namespace tovanta::fakes
