/*
 * Keeps a web view's state in plain fields and runs its event handlers directly on the caller's
 * thread, with no engine behind it. Operations that can fail test an armed error or the closed
 * flag before they change the page or the placement. Handlers pass the check in added() before
 * they are kept, and raising methods such as start_navigation and press then call them in the
 * order of registration. Both navigate and an uncancelled start_navigation extend the history
 * through visit, and the address, title and back/forward queries read it at current.
 */
#include "fakes/fake_webview.h"

#include "fakes/fake_shell.h"

namespace tovanta::fakes {

namespace {

std::optional<std::string> gone(bool closed) {
  if (closed) return std::string("the web view is closed");
  return std::nullopt;
}

}  // namespace

std::string fake_host_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return "";
  const auto rest = url.substr(scheme_end + 3);
  return std::string(rest.substr(0, rest.find_first_of("/?#:")));
}

FakeWebView::FakeWebView(FakeAppHandle& app, std::string window_label, platform::ChildWebViewOptions options)
    : x(options.x),
      y(options.y),
      width(options.width),
      height(options.height),
      window(std::move(window_label)),
      app_(app),
      label_(std::move(options.label)) {
  // The history must never be empty, because the readers index history[current] without a check.
  history.push_back({std::move(options.url), ""});
}

void FakeWebView::visit(std::string url, std::string title) {
  // Drops the forward entries first: with pages A, B, C and current 0, visiting D leaves A, D and
  // current 1.
  history.resize(current + 1);
  history.push_back({std::move(url), std::move(title)});
  current = history.size() - 1;
}

Status FakeWebView::navigate(const std::string& url) {
  // An armed error wins over the closed state. Unlike start_navigation, this path asks no
  // navigation handler.
  if (navigate_error) return fail(*navigate_error);
  if (auto error = gone(closed)) return fail(*error);
  visit(url, "");
  return {};
}

void FakeWebView::eval(const std::string& script, platform::EvalCallback done) {
  evaluated.push_back(script);
  // The callback runs before eval returns, with a default Json value whatever the script was.
  if (done) done(Json());
}

Result<std::string> FakeWebView::source() const {
  if (source_error) return fail(*source_error);
  return history[current].url;
}

Result<std::string> FakeWebView::document_title() const {
  if (title_error) return fail(*title_error);
  return history[current].title;
}

Result<bool> FakeWebView::can_go_back() const {
  if (can_go_back_error) return fail(*can_go_back_error);
  return current > 0;
}

Result<bool> FakeWebView::can_go_forward() const {
  if (can_go_forward_error) return fail(*can_go_forward_error);
  return current + 1 < history.size();
}

Status FakeWebView::go_back() {
  // Counted before the armed error is tested, so failed calls count too. On the first page the
  // call succeeds and stays there.
  ++go_back_calls;
  if (go_back_error) return fail(*go_back_error);
  if (current > 0) --current;
  return {};
}

Status FakeWebView::go_forward() {
  ++go_forward_calls;
  if (go_forward_error) return fail(*go_forward_error);
  if (current + 1 < history.size()) ++current;
  return {};
}

Result<platform::PageAddress> FakeWebView::address() const {
  if (address_error) return fail(*address_error);
  return platform::PageAddress{history[current].url, fake_host_of(history[current].url)};
}

Result<double> FakeWebView::window_scale_factor() const {
  if (scale_error) return fail(*scale_error);
  return scale;
}

Status FakeWebView::set_view_bounds(const platform::ViewRect& bounds) {
  if (bounds_error) return fail(*bounds_error);
  // Stored only on success, so after a failure the last accepted bounds remain, or none.
  view_bounds = bounds;
  return {};
}

Status FakeWebView::set_preferred_color_scheme(platform::ColorScheme scheme) {
  if (color_scheme_error) return fail(*color_scheme_error);
  color_scheme = scheme;
  return {};
}

Status FakeWebView::set_position(double new_x, double new_y) {
  if (auto error = gone(closed)) return fail(*error);
  x = new_x;
  y = new_y;
  return {};
}

Status FakeWebView::set_size(double new_width, double new_height) {
  if (auto error = gone(closed)) return fail(*error);
  width = new_width;
  height = new_height;
  return {};
}

Status FakeWebView::focus() {
  if (auto error = gone(closed)) return fail(*error);
  ++focus_count;
  return {};
}

Status FakeWebView::close() {
  if (auto error = gone(closed)) return fail(*error);
  // Set before the app is told, so a second close fails; no member is used after forget_child.
  closed = true;
  app_.forget_child(*this);
  return {};
}

Status FakeWebView::move_to_window(std::string_view window_label) {
  if (auto error = gone(closed)) return fail(*error);
  // The target must be a window the app knows; otherwise the view keeps its present one.
  if (!app_.fake_window(window_label)) return fail("window not found: " + std::string(window_label));
  window = std::string(window_label);
  return {};
}

// The shared gate of the add_* calls and filter_ctrl_wheel. Callers store the handler only on
// success, so a refused registration leaves earlier ones in place.
Status FakeWebView::added(const std::string& name) const {
  if (auto error = gone(closed)) return fail(*error);
  if (const auto armed = add_errors.find(name); armed != add_errors.end()) return fail(armed->second);
  return {};
}

Status FakeWebView::add_new_window_handler(platform::NewWindowHandler handler) {
  auto ok = added("new_window");
  if (ok) new_window_handlers_.push_back(std::move(handler));
  return ok;
}

Status FakeWebView::add_navigation_starting_handler(platform::NavigationStartingHandler handler) {
  auto ok = added("navigation_starting");
  if (ok) navigation_handlers_.push_back(std::move(handler));
  return ok;
}

Status FakeWebView::add_page_changed_handler(platform::PageChange change, platform::PageChangedHandler handler) {
  // Indexed by the enumerator's value, so the names must stand in the enumerators' order; they are
  // also the keys that tests use in add_errors.
  constexpr const char* kNames[] = {"history", "source", "navigation_completed", "document_title"};
  auto ok = added(kNames[static_cast<int>(change)]);
  if (ok) change_handlers_.emplace_back(change, std::move(handler));
  return ok;
}

Status FakeWebView::add_favicon_changed_handler(platform::PageChangedHandler handler) {
  auto ok = added("favicon");
  if (ok) favicon_handlers_.push_back(std::move(handler));
  return ok;
}

Result<std::string> FakeWebView::favicon_url() const {
  if (favicon_error) return fail(*favicon_error);
  return favicon;
}

Status FakeWebView::add_key_handler(platform::KeyHandler handler) {
  auto ok = added("key");
  if (ok) key_handlers_.push_back(std::move(handler));
  return ok;
}

Status FakeWebView::add_page_message_handler(platform::PageMessageHandler handler) {
  auto ok = added("page_message");
  if (ok) message_handlers_.push_back(std::move(handler));
  return ok;
}

Result<std::vector<platform::WheelFilterTarget>> FakeWebView::filter_ctrl_wheel(platform::CtrlWheelHandler handler) {
  if (auto ok = added("wheel"); !ok) return fail(ok.error());
  // There is one slot, not a list: a later call replaces the handler.
  wheel_handler_ = std::move(handler);
  std::vector<platform::WheelFilterTarget> out;
  for (const auto& [id, class_name] : surfaces) {
    using State = platform::WheelFilterTarget::State;
    State state = State::failed;
    // insert reports whether the id is new: by default surfaces 0 and 42 are registered on the
    // first call and refreshed on the second. An unfilterable id is not inserted, so it stays
    // failed without counting as filtered.
    if (!unfilterable.contains(id)) state = filtered_.insert(id).second ? State::registered : State::refreshed;
    out.push_back({id, class_name, state});
  }
  return out;
}

void FakeWebView::request_new_window(const std::string& url) {
  // Iterates over a copy, as the other raising methods do, because a handler may add another and
  // reallocate the list. The added one first runs at the next event.
  const auto handlers = new_window_handlers_;
  for (const auto& handler : handlers) handler(*this, url);
}

bool FakeWebView::start_navigation(const std::string& url) {
  const auto handlers = navigation_handlers_;
  bool cancel = false;
  // The handler stands left of || so that it still runs after an earlier one has cancelled.
  for (const auto& handler : handlers) cancel = handler(*this, url) || cancel;
  if (!cancel) visit(url, "");
  return cancel;
}

// Only notifies the handlers of this kind; the history stays as it is, so a test alters the page
// beforehand.
void FakeWebView::change(platform::PageChange change) {
  const auto handlers = change_handlers_;
  for (const auto& [kind, handler] : handlers) {
    if (kind == change) handler(*this);
  }
}

void FakeWebView::change_favicon(std::string url) {
  // Stored before the handlers run, so that one asking favicon_url gets the new address.
  favicon = std::move(url);
  const auto handlers = favicon_handlers_;
  for (const auto& handler : handlers) handler(*this);
}

bool FakeWebView::press(const platform::KeyPress& key) {
  const auto handlers = key_handlers_;
  bool consumed = false;
  for (const auto& handler : handlers) consumed = handler(*this, key) || consumed;
  return consumed;
}

void FakeWebView::post_message(const std::string& text) {
  const auto handlers = message_handlers_;
  for (const auto& handler : handlers) handler(*this, history[current].url, text);
}

std::optional<platform::WheelZoomOutcome> FakeWebView::wheel(bool ctrl, int delta) {
  if (!wheel_handler_ || !ctrl || delta == 0) return std::nullopt;
  // Only the direction is passed on: 120 gives true, -120 false, which is why a zero delta is
  // turned away above.
  return wheel_handler_(*this, delta > 0);
}

}  // namespace tovanta::fakes
