#pragma once
// The browser-tab events of one child web view on Qt WebEngine: the page's new-window requests (left unanswered, so
// no window opens), its main-frame navigation requests, address, title, load and icon changes, keys and Ctrl+wheel
// steps caught by an event filter on the view's widgets (the rendering widget that Qt WebEngine swaps in after some
// navigations included), and texts posted through window.chrome.webview.postMessage. UI thread only.

#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <functional>
#include <set>
#include <vector>

#include "platform/webview.h"

namespace tovanta::platform::qt {

// The one object on a child page's web channel.
class PageMessageSink final : public QObject {
  Q_OBJECT

 public:
  PageMessageSink(std::function<void(const QString&)> deliver, QObject* parent)
      : QObject(parent), deliver_(std::move(deliver)) {}

  // Texts only; the page could call this with any value.
  Q_INVOKABLE void post(const QJsonValue& message);

 private:
  std::function<void(const QString&)> deliver_;
};

class BrowserEvents final : public QObject {
 public:
  // `owner` is the web view that handlers receive as the sender; `view` and `page` are its widget and page.
  BrowserEvents(WebView& owner, QWebEngineView& view, QWebEnginePage& page, const QString& page_script);

  // WebView's browser-tab events.
  void add_new_window_handler(NewWindowHandler handler) { new_window_.push_back(std::move(handler)); }
  void add_navigation_starting_handler(NavigationStartingHandler handler) {
    navigation_starting_.push_back(std::move(handler));
  }
  void add_page_changed_handler(PageChange change, PageChangedHandler handler);
  void add_favicon_changed_handler(PageChangedHandler handler) { favicon_.push_back(std::move(handler)); }
  void add_key_handler(KeyHandler handler) { keys_.push_back(std::move(handler)); }
  void add_page_message_handler(PageMessageHandler handler) { messages_.push_back(std::move(handler)); }
  std::vector<WheelFilterTarget> filter_ctrl_wheel(CtrlWheelHandler handler);

  // The web view is going away: from now on no handler runs. Its widgets may still signal while they are torn down.
  void detach();

  // From the page: true cancels a main-frame navigation to `url`.
  bool navigation_starting(const QUrl& url);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watch(QWidget* widget);
  void page_changed(PageChange change);
  bool key_pressed(const QKeyEvent& event);
  bool wheel_turned(const QWheelEvent& event);

  WebView* owner_;  // null once detached
  QPointer<QWebEngineView> view_;
  QWebEnginePage& page_;
  std::vector<NewWindowHandler> new_window_;
  std::vector<NavigationStartingHandler> navigation_starting_;
  std::vector<std::pair<PageChange, PageChangedHandler>> page_changed_;
  std::vector<PageChangedHandler> favicon_;
  std::vector<KeyHandler> keys_;
  std::vector<PageMessageHandler> messages_;
  CtrlWheelHandler wheel_;
  std::set<QObject*> watched_;         // the view and every widget below it
  std::set<QObject*> wheel_filtered_;  // those that filter Ctrl+wheel
};

}  // namespace tovanta::platform::qt
