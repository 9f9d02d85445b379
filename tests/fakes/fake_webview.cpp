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
  history.push_back({std::move(options.url), ""});
}

void FakeWebView::visit(std::string url, std::string title) {
  history.resize(current + 1);
  history.push_back({std::move(url), std::move(title)});
  current = history.size() - 1;
}

Status FakeWebView::navigate(const std::string& url) {
  if (navigate_error) return fail(*navigate_error);
  if (auto error = gone(closed)) return fail(*error);
  visit(url, "");
  return {};
}

void FakeWebView::eval(const std::string& script, platform::EvalCallback done) {
  evaluated.push_back(script);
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
  closed = true;
  app_.forget_child(*this);
  return {};
}

Status FakeWebView::move_to_window(std::string_view window_label) {
  if (auto error = gone(closed)) return fail(*error);
  if (!app_.fake_window(window_label)) return fail("window not found: " + std::string(window_label));
  window = std::string(window_label);
  return {};
}

}  // namespace tovanta::fakes
