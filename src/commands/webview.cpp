/*
 * Turns IPC calls on child web views into operations for the UI thread. The helpers in the unnamed
 * namespace build an operation as a lambda and give it to run_on_webview, which looks the view up
 * by label there and brings the outcome back to the waiting task. Commands with more to do after
 * the reply, such as logging the placed bounds or picking one field of the address, are coroutines
 * that await such a helper. register_webview_commands ties the helpers to command and argument
 * names. Failures travel as text, prefixed with the step that failed.
 */
#include "commands/webview.h"

#include <fmt/format.h>

#include <array>
#include <charconv>

#include "core/log.h"
#include "webview/ctrl_wheel_zoom.h"
#include "webview/listeners.h"
#include "webview/logout_blocking.h"
#include "webview/navigation_state.h"
#include "windows/pixels.h"

namespace tovanta::commands {

namespace {

constexpr std::string_view kWebviewTarget = "Tovanta::commands::webview";

using platform::WebView;
using webview::WebviewNavigationState;

// For commands that go through the shell's own calls (script evaluation, the address query): a work item the UI
// thread never ran is reported in the command's own words.
UiFailureTexts query_failures(std::string_view prefix) {
  // Both cases get the same text, so the caller cannot tell work that was not taken from work that
  // was dropped; with_webview_failures keeps the two apart. The prefix is copied into the text
  // here, so it need not outlive the call.
  const std::string text = fmt::format("{}{}", prefix, platform::kUiThreadGone);
  return {text, text};
}

// The operations below are built in plain functions, never inside a coroutine (see run_on_webview).

async::Task<Status> navigate(ipc::CommandContext& context, std::string label, std::string url) {
  // The operation runs after this function has returned, so it holds its own copies of label and
  // url. The application is held by reference and must outlive the posted work.
  auto& app = context.app;
  return run_on_webview(app, label, [&app, label, url](WebView& view) -> Status {
    // A navigation that cannot be started returns here, before any state is sent.
    if (auto started = view.navigate(url); !started) return fail("Navigate: " + started.error());
    webview::emit_navigation_state(app, label, view);
    return {};
  });
}

// Back or forward: the step only when the history allows it; the state is sent either way.
template <class Can, class Go>
async::Task<Status> step(ipc::CommandContext& context, std::string label, std::string_view can_name, Can can,
                         std::string_view go_name, Go go) {
  // can_name and go_name are kept as views until the UI thread runs the operation. That holds
  // because the callers pass string literals; a view of a temporary string would dangle.
  auto& app = context.app;
  return run_on_webview(app, label, [&app, label, can_name, can, go_name, go](WebView& view) -> Status {
    // A query that fails ends the command, for example with "CanGoBack: " and the error. An answer
    // of false is no failure: the view stays where it is and the command succeeds. Only a failed
    // query or a failed step returns before the state is sent.
    auto possible = can(view);
    if (!possible) return fail(fmt::format("{}: {}", can_name, possible.error()));
    if (*possible) {
      if (auto went = go(view); !went) return fail(fmt::format("{}: {}", go_name, went.error()));
    }
    webview::emit_navigation_state(app, label, view);
    return {};
  });
}

// Queues a script in the page; its value and its exceptions are never waited for.
async::Task<Status> evaluate(ipc::CommandContext& context, std::string label, std::string script,
                             std::string_view failure_prefix) {
  // The operation does not need the label, so it is moved on to the look-up instead of being
  // copied into the lambda. Success means that the script was handed to the view, not that it ran
  // to its end.
  return run_on_webview(
      context.app, std::move(label),
      [script](WebView& view) -> Status {
        view.eval(script);
        return {};
      },
      query_failures(failure_prefix));
}

// Shared by webview_get_url and webview_get_title, so both report a failure under the same prefix,
// whether the view gave no address or the UI thread never ran the query.
async::Task<Result<platform::PageAddress>> page_address(ipc::CommandContext& context, std::string label) {
  return run_on_webview(
      context.app, std::move(label),
      [](WebView& view) -> Result<platform::PageAddress> {
        auto parsed = view.address();
        if (!parsed) return fail("Failed to get URL: " + parsed.error());
        return parsed;
      },
      query_failures("Failed to get URL: "));
}

// The state is read on the UI thread and comes back as a value; the command turns it into JSON
// only after the reply.
async::Task<Result<webview::WebviewNavigationState>> navigation_state(ipc::CommandContext& context, std::string label) {
  return run_on_webview(context.app, label,
                        [label](WebView& view) { return webview::read_navigation_state(label, view); });
}

// Reads the scale factor and applies the bounds in the same run on the UI thread, so the scale is
// the one in force when the view is placed. Without a scale factor nothing is moved. Each of the
// four values is converted on its own; the width does not come from converted edges.
async::Task<Result<platform::ViewRect>> place(ipc::CommandContext& context, std::string label, double x, double y,
                                              double width, double height) {
  return run_on_webview(context.app, std::move(label), [=](WebView& view) -> Result<platform::ViewRect> {
    auto scale = view.window_scale_factor();
    if (!scale) return fail("scale_factor: " + scale.error());
    using windows::to_physical_pixels;
    const platform::ViewRect physical{to_physical_pixels(x, *scale), to_physical_pixels(y, *scale),
                                      to_physical_pixels(width, *scale), to_physical_pixels(height, *scale)};
    if (auto done = view.set_view_bounds(physical); !done) return fail("SetBounds: " + done.error());
    return physical;
  });
}

// Awaits place and then logs the logical values beside the physical ones it returned. The label is
// passed on as a copy because the log line still needs it. A failed placement writes no line.
async::Task<Status> set_bounds(ipc::CommandContext& context, std::string label, double x, double y, double width,
                               double height) {
  auto placed = co_await place(context, label, x, y, width, height);
  if (!placed) co_return fail(std::move(placed.error()));
  log::info(kWebviewTarget, "[webview] SetBounds+SetWindowPos '{}': logical({},{},{}x{}) physical({},{},{}x{})", label,
            shortest_decimal(x), shortest_decimal(y), shortest_decimal(width), shortest_decimal(height), placed->x,
            placed->y, placed->width, placed->height);
  co_return Status{};
}

// The match is exact: "Dark" or "system" gives no value, which set_preferred_color_scheme reports
// as "Unsupported color scheme: system".
std::optional<platform::ColorScheme> color_scheme_of(std::string_view text) {
  if (text == "light") return platform::ColorScheme::light;
  if (text == "dark") return platform::ColorScheme::dark;
  return std::nullopt;
}

async::Task<Status> set_preferred_color_scheme(ipc::CommandContext& context, std::string label,
                                               std::string color_scheme) {
  // The text is checked inside the operation, after the look-up, so an unknown label is reported
  // first even when the scheme is unsupported too.
  return run_on_webview(context.app, label, [label, color_scheme](WebView& view) -> Status {
    const auto scheme = color_scheme_of(color_scheme);
    if (!scheme) return fail("Unsupported color scheme: " + color_scheme);
    if (auto applied = view.set_preferred_color_scheme(*scheme); !applied) {
      return fail("SetPreferredColorScheme: " + applied.error());
    }
    log::info(kWebviewTarget, "[webview] PreferredColorScheme '{}' applied to '{}'", color_scheme, label);
    return {};
  });
}

// This web engine keeps no form data and saves no passwords, so there is nothing to switch off.
async::Task<Status> disable_autofill(ipc::CommandContext& context, std::string label) {
  // The view itself is not touched, but the label is still looked up, so an unknown one fails as
  // in the other commands.
  return run_on_webview(context.app, label, [label](WebView&) -> Status {
    log::info(kWebviewTarget, "[webview] Autofill/PasswordAutosave disabled for '{}'", label);
    return {};
  });
}

// A listener registration or the zoom registration on the UI thread, with the application handle for its events.
template <Status (*Register)(platform::AppHandle&, const std::string&, WebView&)>
async::Task<Status> install(ipc::CommandContext& context, std::string label) {
  // Register is a template argument, so each instance is a plain function of context and label
  // that add_async can take directly. The status Register returns becomes the command's result.
  auto& app = context.app;
  return run_on_webview(app, label, [&app, label](WebView& view) { return Register(app, label, view); });
}

}  // namespace

std::string webview_not_found_text(std::string_view label) { return fmt::format("Webview '{}' not found", label); }

UiFailureTexts with_webview_failures() {
  return {fmt::format("with_webview: {}", platform::kUiThreadGone), "channel recv failed"};
}

std::string shortest_decimal(double value) {
  // Fixed notation of the largest double holds 309 digits before the point.
  std::array<char, 400> buffer{};
  // Without a precision, to_chars writes the fewest digits that read back as the same value. Small
  // values make the longest texts: the smallest positive double takes "0." and 324 decimals, 326
  // characters, which fits the 400. No terminator is written, so the end comes from written.ptr.
  const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  return std::string(buffer.data(), written.ptr);
}

void register_webview_commands(ipc::CommandRegistry& commands) {
  using ipc::arg;
  using ipc::params;
  // One description of the label serves all commands that take it. The order inside params is the
  // order of the handler's parameters after the context.
  const auto label = arg<std::string>("webviewLabel");

  commands.add_async("webview_navigate", params(label, arg<std::string>("url")), navigate);
  commands.add_async("webview_go_back", params(label), [](ipc::CommandContext& context, std::string name) {
    // The two names only appear in failure texts; what is done comes from the two lambdas.
    return step(
        context, std::move(name), "CanGoBack", [](WebView& v) { return v.can_go_back(); }, "GoBack",
        [](WebView& v) { return v.go_back(); });
  });
  commands.add_async("webview_go_forward", params(label), [](ipc::CommandContext& context, std::string name) {
    return step(
        context, std::move(name), "CanGoForward", [](WebView& v) { return v.can_go_forward(); }, "GoForward",
        [](WebView& v) { return v.go_forward(); });
  });
  commands.add_async("webview_reload", params(label), [](ipc::CommandContext& context, std::string name) {
    // Reloading is a script run in the page, so success says that the reload was queued, not that
    // the page has loaded again.
    return evaluate(context, std::move(name), "location.reload()", "Failed to reload: ");
  });
  commands.add_async("webview_eval", params(label, arg<std::string>("script")),
                     [](ipc::CommandContext& context, std::string name, std::string script) {
                       return evaluate(context, std::move(name), std::move(script), "Failed to eval script: ");
                     });
  commands.add_async("webview_get_url", params(label),
                     [](ipc::CommandContext& context, std::string name) -> async::Task<Result<std::string>> {
                       // The query's lambda is built in page_address, a plain function; this
                       // coroutine only waits and picks a field.
                       auto address = co_await page_address(context, std::move(name));
                       if (!address) co_return fail(std::move(address.error()));
                       co_return std::move(address->text);
                     });
  // The host of the page's address, not its document title: titles reach the web interface with the state.
  commands.add_async("webview_get_title", params(label),
                     [](ipc::CommandContext& context, std::string name) -> async::Task<Result<std::string>> {
                       auto address = co_await page_address(context, std::move(name));
                       if (!address) co_return fail(std::move(address.error()));
                       // An address without a host, such as about:blank, gives "Browser" instead
                       // of an empty title.
                       co_return address->host.empty() ? std::string("Browser") : std::move(address->host);
                     });
  commands.add_async("webview_get_navigation_state", params(label),
                     [](ipc::CommandContext& context, std::string name) -> async::Task<Result<OrderedJson>> {
                       auto state = co_await navigation_state(context, std::move(name));
                       if (!state) co_return fail(std::move(state.error()));
                       co_return webview::to_json(*state);
                     });
  commands.add_async("webview_set_bounds",
                     params(label, arg<double>("x"), arg<double>("y"), arg<double>("width"), arg<double>("height")),
                     set_bounds);
  commands.add_async("webview_set_preferred_color_scheme", params(label, arg<std::string>("colorScheme")),
                     set_preferred_color_scheme);
  commands.add_async("webview_disable_autofill", params(label), disable_autofill);

  commands.add_async("webview_intercept_new_window", params(label), install<webview::intercept_new_window>);
  commands.add_async("webview_listen_navigation_state", params(label), install<webview::listen_navigation_state>);
  commands.add_async("webview_listen_autologin_messages", params(label), install<webview::listen_web_messages>);
  commands.add_async("webview_register_ctrl_wheel_zoom", params(label), install<webview::register_ctrl_wheel_zoom>);

  // Needs no web view, so there is no label, no look-up and no reply to wait for.
  commands.add_sync("webview_set_logout_blocking", params(arg<bool>("enabled")), [](bool enabled) -> Status {
    webview::set_logout_blocking(enabled);
    return {};
  });
}

}  // namespace tovanta::commands
