/*
 * Implements a browser view placed as a child widget inside an application window. The constructor
 * builds a chain of ownership, in which the window's widget owns the view, the view owns the page
 * and the page owns the event object, so deleting the view removes all three. Navigation requests
 * pass through the page class, which refuses the application's own scheme and asks the event
 * object about main-frame addresses. Methods that touch the page or view check first that it is
 * still alive, because it can be closed before this object is destroyed.
 */
#include "platform/linux/qt/child_webview.h"

#include <QWebEngineHistory>
#include <QWebEngineSettings>
#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "platform/linux/qt/browser_events.h"
#include "platform/linux/qt/page_navigation.h"
#include "platform/linux/qt/qt_window.h"

namespace tovanta::platform::qt {

namespace {

constexpr std::string_view kChildWebviewTarget = "Tovanta::platform::qt::webview";
constexpr std::string_view kClosed = "the web view is closed";

// Rounds to the nearest pixel, halves away from zero: 2.5 gives 3 and -2.5 gives -3. The clamp
// comes before the cast because a double outside the range of int has no defined result; infinity
// ends at 1,000,000,000.
int whole(double logical) {
  if (std::isnan(logical)) return 0;
  return static_cast<int>(std::clamp(std::round(logical), -1e9, 1e9));
}

}  // namespace

bool BrowserPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
  // The application's pages live on its own scheme; outside pages never reach them.
  if (url.scheme().compare(app_scheme_, Qt::CaseInsensitive) == 0) {
    log::warn(kChildWebviewTarget, "[webview] navigation to {} refused in a browser view",
              url.toString().toStdString());
    return false;
  }
  // Subframe requests skip the handlers and go straight to the engine's own decision. The null
  // check covers the time before the constructor has attached the event object.
  if (is_main_frame && events_ != nullptr && events_->navigation_starting(url)) return false;
  return QWebEnginePage::acceptNavigationRequest(url, type, is_main_frame);
}

QtChildWebView::QtChildWebView(QtShell::Impl& shell, QtWindow& window, const ChildWebViewOptions& options,
                               const QUrl& url)
    : shell_(shell), label_(options.label), window_label_(window.label()) {
  view_ = new QWebEngineView(window.widget());
  page_ = new BrowserPage(QString::fromStdString(shell_.options.origin.scheme), shell_.browser_profile(), view_);
  page_->setBackgroundColor(Qt::white);  // opaque, whatever the window beneath shows
  events_ = new BrowserEvents(*this, *view_, *page_, shell_.browser_script);
  // The event object needs the finished page and the page needs the event object, so the link back
  // is set in a second step.
  page_->set_events(events_);
  view_->setPage(page_);
  view_->setGeometry(whole(options.x), whole(options.y), std::max(0, whole(options.width)),
                     std::max(0, whole(options.height)));
  view_->show();
  view_->raise();
  // Loading comes last, when the page, its events and the view are connected, so the first
  // navigation already passes the checks.
  page_->load(url);
}

QtChildWebView::~QtChildWebView() {
  if (!alive()) return;
  // Detaching comes before the delete because the widgets and the page can still signal while they
  // are torn down, and those signals must not reach handlers with a half-destroyed owner.
  events_->detach();
  delete view_.data();
}

// A closed view gives an empty string here, while source() reports the same case as an error.
std::string QtChildWebView::url() const { return alive() ? page_source(*page_) : std::string(); }

Status QtChildWebView::navigate(const std::string& url) {
  if (!alive()) return fail(std::string(kClosed));
  return navigate_strictly(*page_, url);
}

void QtChildWebView::reload() {
  if (alive()) page_->triggerAction(QWebEnginePage::Reload);
}

void QtChildWebView::eval(const std::string& script, EvalCallback done) {
  // On a closed view the script does not run and the callback is not called.
  if (alive()) run_script(*page_, script, std::move(done));
}

Result<std::string> QtChildWebView::source() const {
  if (!alive()) return fail(std::string(kClosed));
  return page_source(*page_);
}

Result<std::string> QtChildWebView::document_title() const {
  if (!alive()) return fail(std::string(kClosed));
  return page_title(*page_);
}

Result<bool> QtChildWebView::can_go_back() const {
  if (!alive()) return fail(std::string(kClosed));
  return page_->history()->canGoBack();
}

Result<bool> QtChildWebView::can_go_forward() const {
  if (!alive()) return fail(std::string(kClosed));
  return page_->history()->canGoForward();
}

Status QtChildWebView::go_back() {
  if (!alive()) return fail(std::string(kClosed));
  // The step back is only requested here. Success means that the view was open, not that the
  // history had an earlier entry; can_go_back() tells that.
  page_->triggerAction(QWebEnginePage::Back);
  return {};
}

Status QtChildWebView::go_forward() {
  if (!alive()) return fail(std::string(kClosed));
  page_->triggerAction(QWebEnginePage::Forward);
  return {};
}

Result<PageAddress> QtChildWebView::address() const {
  if (!alive()) return fail(std::string(kClosed));
  return page_address(*page_);
}

// A closed view reports the neutral factor 1.0, since this method has no way to return an error.
double QtChildWebView::zoom_factor() const { return alive() ? page_->zoomFactor() : 1.0; }

void QtChildWebView::set_zoom_factor(double factor) {
  if (alive()) page_->setZoomFactor(factor);
}

Result<double> QtChildWebView::window_scale_factor() const {
  if (!alive()) return fail(std::string(kClosed));
  // The value is read from the top-level window on each call, so it follows the view when it moves
  // to another window.
  return view_->window()->devicePixelRatioF();
}

// Widget geometry is in logical pixels: the physical rectangle over the window's scale.
Status QtChildWebView::set_view_bounds(const ViewRect& bounds) {
  if (!alive()) return fail(std::string(kClosed));
  const double scale = view_->window()->devicePixelRatioF();
  // At a scale of 1.5, an x of 300 becomes 200 and a width of 1001 becomes 667. Negative sizes end
  // at 0, but negative positions are kept, so a view can start outside its parent.
  view_->setGeometry(whole(bounds.x / scale), whole(bounds.y / scale), std::max(0, whole(bounds.width / scale)),
                     std::max(0, whole(bounds.height / scale)));
  view_->raise();
  return {};
}

// Qt WebEngine 6.4 has no per-profile colour scheme; pages follow the desktop's.
Status QtChildWebView::set_preferred_color_scheme(ColorScheme) { return fail("not supported by this web engine"); }

Status QtChildWebView::add_new_window_handler(NewWindowHandler handler) {
  if (!alive()) return fail(std::string(kClosed));
  // Handlers are kept by the event object, which offers no way to take one back; they stay until
  // the view closes.
  events_->add_new_window_handler(std::move(handler));
  return {};
}

Status QtChildWebView::add_navigation_starting_handler(NavigationStartingHandler handler) {
  if (!alive()) return fail(std::string(kClosed));
  events_->add_navigation_starting_handler(std::move(handler));
  return {};
}

Status QtChildWebView::add_page_changed_handler(PageChange change, PageChangedHandler handler) {
  if (!alive()) return fail(std::string(kClosed));
  events_->add_page_changed_handler(change, std::move(handler));
  return {};
}

Status QtChildWebView::add_favicon_changed_handler(PageChangedHandler handler) {
  if (!alive()) return fail(std::string(kClosed));
  events_->add_favicon_changed_handler(std::move(handler));
  return {};
}

Result<std::string> QtChildWebView::favicon_url() const {
  if (!alive()) return fail(std::string(kClosed));
  // A page without an icon gives an empty string, which is a success and not an error.
  return page_->iconUrl().toString(QUrl::FullyEncoded).toStdString();
}

Status QtChildWebView::add_key_handler(KeyHandler handler) {
  if (!alive()) return fail(std::string(kClosed));
  events_->add_key_handler(std::move(handler));
  return {};
}

Status QtChildWebView::add_page_message_handler(PageMessageHandler handler) {
  if (!alive()) return fail(std::string(kClosed));
  events_->add_page_message_handler(std::move(handler));
  return {};
}

Result<std::vector<WheelFilterTarget>> QtChildWebView::filter_ctrl_wheel(CtrlWheelHandler handler) {
  if (!alive()) return fail(std::string(kClosed));
  return events_->filter_ctrl_wheel(std::move(handler));
}

Status QtChildWebView::set_position(double x, double y) {
  if (!alive()) return fail(std::string(kClosed));
  // These are logical pixels and are not divided by the window's scale, unlike the rectangle in
  // set_view_bounds(). Size and stacking order stay as they are.
  view_->move(whole(x), whole(y));
  return {};
}

Status QtChildWebView::set_size(double width, double height) {
  if (!alive()) return fail(std::string(kClosed));
  view_->resize(std::max(0, whole(width)), std::max(0, whole(height)));
  return {};
}

Status QtChildWebView::focus() {
  if (!alive()) return fail(std::string(kClosed));
  view_->setFocus(Qt::OtherFocusReason);
  return {};
}

Status QtChildWebView::close() {
  if (!alive()) return fail(std::string(kClosed));
  // The page may outlive this object by a turn of the event loop and still signal while it is torn down.
  events_->detach();
  // Deletion waits for the event loop, so the view is hidden now to vanish at once.
  view_->hide();
  view_->deleteLater();  // not inside a signal of its own page
  // Clearing the pointer marks this object as closed although the widget still exists for a
  // moment: a second close fails, and the destructor does not delete the view again.
  view_.clear();
  // The shell is told last, when the object is already in its closed state; no member is used
  // after this call.
  shell_.child_closed(*this);
  return {};
}

Status QtChildWebView::move_to_window(std::string_view window_label) {
  if (!alive()) return fail(std::string(kClosed));
  auto target = shell_.find_window(window_label);
  // Nothing has changed up to this point, so an unknown window leaves the view where it was.
  if (!target || target->widget() == nullptr) return fail("window not found: " + std::string(window_label));
  // Giving a widget a new parent hides it and moves it to the corner, so the place is saved before
  // and restored after, and the view must be shown again.
  const QRect place = view_->geometry();
  view_->setParent(target->widget());  // the page and its history go along
  view_->setGeometry(place);
  view_->show();
  view_->raise();
  // The label follows only after the move, so it names the window that really holds the view.
  window_label_ = std::string(window_label);
  return {};
}

}  // namespace tovanta::platform::qt
