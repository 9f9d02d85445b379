#pragma once
// A child web view without a display: a history of pages, the operations it was asked for, and failures that a
// test arms one by one. Made by FakeAppHandle::create_child_webview; used on the fake's UI thread.

#include <optional>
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

  std::string window_label() const override { return window; }
  Status set_position(double x, double y) override;
  Status set_size(double width, double height) override;
  Status focus() override;
  Status close() override;
  Status move_to_window(std::string_view window_label) override;

 private:
  FakeAppHandle& app_;
  std::string label_;
};

// The host of an absolute address as the fakes report it: between "://" and the first "/", "?", "#" or ":".
std::string fake_host_of(std::string_view url);

}  // namespace tovanta::fakes
