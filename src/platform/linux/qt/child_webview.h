#pragma once
// A child web view: a QWebEngineView laid as a child widget over part of a window, showing outside sites on the
// browser profile. Its page gets no script API, no web channel and no IPC bridge, cannot load the application's
// scheme, and never hands an address of an unknown scheme to the desktop's URL handlers.

#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <string>
#include <string_view>

#include "platform/linux/qt/shell_impl.h"
#include "platform/webview.h"

namespace tovanta::platform::qt {

class BrowserEvents;
class QtWindow;

class BrowserPage final : public QWebEnginePage {
 public:
  BrowserPage(QString app_scheme, QWebEngineProfile* profile, QObject* parent)
      : QWebEnginePage(profile, parent), app_scheme_(std::move(app_scheme)) {}

  // Whose navigation-starting handlers decide on main-frame navigations.
  void set_events(BrowserEvents* events) { events_ = events; }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;

 private:
  QString app_scheme_;
  BrowserEvents* events_ = nullptr;
};

class QtChildWebView final : public ChildWebView {
 public:
  // Lays the view over `window` at the options' logical rectangle and starts loading `url`.
  QtChildWebView(QtShell::Impl& shell, QtWindow& window, const ChildWebViewOptions& options, const QUrl& url);
  ~QtChildWebView() override;

  // WebView
  const std::string& label() const override { return label_; }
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
  Status add_new_window_handler(NewWindowHandler handler) override;
  Status add_navigation_starting_handler(NavigationStartingHandler handler) override;
  Status add_page_changed_handler(PageChange change, PageChangedHandler handler) override;
  Status add_favicon_changed_handler(PageChangedHandler handler) override;
  Result<std::string> favicon_url() const override;
  Status add_key_handler(KeyHandler handler) override;
  Status add_page_message_handler(PageMessageHandler handler) override;
  Result<std::vector<WheelFilterTarget>> filter_ctrl_wheel(CtrlWheelHandler handler) override;

  // ChildWebView
  std::string window_label() const override { return window_label_; }
  Status set_position(double x, double y) override;
  Status set_size(double width, double height) override;
  Status focus() override;
  Status close() override;
  Status move_to_window(std::string_view window_label) override;

  // For the shell and tests: the widget (null once closed) and its page.
  QWebEngineView* widget() const { return view_.data(); }
  bool alive() const { return !view_.isNull(); }

 private:
  QtShell::Impl& shell_;
  std::string label_;
  std::string window_label_;
  QPointer<QWebEngineView> view_;
  BrowserPage* page_ = nullptr;
  BrowserEvents* events_ = nullptr;  // owned by the page
};

}  // namespace tovanta::platform::qt
