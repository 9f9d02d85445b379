#pragma once
// One application window: a top-level web view with its page, web channel and IPC bridge.

#include <QPointer>
#include <QScreen>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "ipc/request.h"
#include "platform/linux/qt/shell_impl.h"
#include "platform/linux/qt/x11_input_only.h"
#include "platform/window.h"

namespace tovanta::platform::qt {

class PageBridge;
class QtWindow;

class WindowView final : public QWebEngineView {
 public:
  explicit WindowView(QtWindow& owner) : owner_(owner) {}

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  bool event(QEvent* event) override;
  // Files dragged over the page reach the web engine's child widget; they are reported from there.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QtWindow& owner_;
};

class ShellPage final : public QWebEnginePage {
 public:
  ShellPage(QtWindow& owner, QWebEngineProfile* profile, QObject* parent)
      : QWebEnginePage(profile, parent), owner_(owner) {}

 protected:
  // The top-level page stays on the application's origin: an http(s) navigation that the page starts itself (a
  // link, a form, a script, a redirect) is refused and logged; links are opened outside by the commands. Each
  // accepted top-level navigation starts a new document for the bridge.
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& source) override;

 private:
  QtWindow& owner_;
};

// The monitor of a screen in physical pixels.
std::optional<Monitor> monitor_of_screen(const QScreen* screen);

class QtWindow final : public Window, public WebView {
 public:
  // Creates the (hidden) window and starts loading `url`, or only remembers it for load_deferred_page() when the
  // shell defers the pages of hidden windows; show_initially() shows it as the definition asks.
  QtWindow(QtShell::Impl& shell, const config::WindowDefinition& definition, const QUrl& url);
  ~QtWindow() override;

  void show_initially();

  // Window
  const std::string& label() const override { return label_; }
  WebView& webview() override { return *this; }
  void show() override;
  void hide() override;
  void minimize() override;
  void unminimize() override;
  void set_focus() override;
  void set_title(const std::string& title) override;
  void set_always_on_top(bool on_top) override;
  Status set_ignore_cursor_events(bool ignore) override;
  std::string title() const override;
  bool is_visible() const override;
  bool is_minimized() const override;
  bool is_focused() const override;
  PhysicalRect bounds() const override;
  void set_bounds(const PhysicalRect& bounds) override;
  double scale_factor() const override;
  std::optional<Monitor> current_monitor() const override;
  void start_dragging() override;
  void set_close_request_handler(CloseRequestHandler handler) override;
  void close() override;
  void destroy() override;

  // WebView
  std::string url() const override;
  Status navigate(const std::string& url) override;
  void reload() override;
  void eval(const std::string& script, EvalCallback done) override;
  Result<std::string> source() const override;
  Result<std::string> document_title() const override;
  Result<bool> can_go_back() const override;
  Result<bool> can_go_forward() const override;
  Status go_back() override;
  Status go_forward() override;
  Result<PageAddress> address() const override;
  double zoom_factor() const override;
  void set_zoom_factor(double factor) override;
  Result<double> window_scale_factor() const override;
  Status set_view_bounds(const ViewRect& bounds) override;
  Status set_preferred_color_scheme(ColorScheme scheme) override;

  PhysicalRect outer_bounds() const override;
  void set_outer_bounds(const PhysicalRect& bounds) override;
  void set_position(PhysicalPosition position) override;
  void set_size(PhysicalSize size) override;
  void center() override;
  void maximize() override;
  void unmaximize() override;
  void set_fullscreen(bool fullscreen) override;
  bool is_maximized() const override;
  bool is_fullscreen() const override;
  void raise_without_activation() override;
  Result<NativeWindowId> native_id() override;
  void remove_frame() override;
  Status set_shape(const std::vector<PhysicalEdges>& rects) override;
  Status clear_shape() override;
  WindowStyle style() const override;
  Status request_user_attention(std::optional<UserAttention> kind) override;
  Status set_skip_taskbar(bool skip) override;
  bool is_dark_theme() const override;

  // Loads the page held back at creation, if any; showing the window does it too.
  void load_deferred_page();

  // For the shell and the bridge.
  QtShell::Impl& shell() { return shell_; }
  // The top-level widget (the web view), which also holds the window's child web views; null once the window is
  // gone.
  QWidget* widget() const { return alive() ? view_.data() : nullptr; }
  bool alive() const { return !view_.isNull() && !closed_; }
  // Who calls from this window's page right now: the origin comes from the page's address, never from the page.
  ipc::CallerIdentity caller() const;
  // Sends a framework event to this window's page for its listener `handler`.
  void deliver_framework_event(const std::string& name, const std::string& payload_text, std::uint64_t handler);
  // Tells the framework what happened to the window ("orvel://resized" ...), in physical pixels.
  void report_window_event(const std::string& name, const Json& payload);
  // The page starts a new document: replies and events begun before it are no longer delivered.
  void start_document();
  // Whether the document that was current at count `epoch` is still the page's document.
  bool document_current_since(std::uint64_t epoch) const { return document_epoch_ <= epoch; }
  // The close event's verdict: true lets the window close.
  bool close_requested();
  // Opens the developer tools of the page in a window of their own, or closes them.
  Status toggle_devtools();
  bool drag_drop_enabled() const { return definition_.drag_drop_enabled; }

 private:
  std::optional<QUrl> deferred_url_;
  // The web channel is attached once, when the window's first page is of the application's origin: Qt WebEngine
  // does not reliably move its transport across a navigation. A page of another origin that the window navigates
  // to later may still see the transport object, but every call from it is refused and no event reaches it.
  void attach_bridge_for(const QUrl& url);
  // Tells the window system the new flags without hiding and showing the window again (which
  // QWidget::setWindowFlags would do).
  void set_flags_in_place(Qt::WindowFlags flags);
  // The input region follows the shape, unless clicks pass through the whole window.
  Status apply_input_region(bool click_through, std::string_view step);
  // Background colour, theme and drops as the definition asks, before the window is first shown.
  void apply_creation_settings();
  void apply_shown_states();

  QtShell::Impl& shell_;
  std::string label_;
  config::WindowDefinition definition_;
  QPointer<WindowView> view_;
  ShellPage* page_ = nullptr;
  QWebChannel* channel_ = nullptr;
  PageBridge* bridge_ = nullptr;
  bool bridge_attached_ = false;
  std::uint64_t document_epoch_ = 0;  // the shell's document count when the current document started
  bool destroying_ = false;
  bool closed_ = false;
  CloseRequestHandler close_handler_;
  bool click_through_ = false;
  std::optional<std::vector<PhysicalEdges>> shape_;  // none: the whole window
  QPointer<QWebEngineView> devtools_;
  // An input-only definition on X11: this window takes the input on screen and the view is never shown.
  std::unique_ptr<X11InputOnlyWindow> input_only_;
  bool input_only_wanted_ = false;  // shown as far as the caller knows; click-through hides it meanwhile
  void show_input_only();
};

}  // namespace tovanta::platform::qt
