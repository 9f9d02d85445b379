// The "window" plugin: each command acts on the caller's window, or on the window that "label" names.

#include <fmt/format.h>

#include "framework/routes.h"
#include "framework/values.h"

namespace tovanta::framework {

namespace {

using platform::Window;
using WindowPtr = std::shared_ptr<Window>;

// The window is looked up again for each call, so a handler never holds on to one that has closed.
// A "label" in the arguments wins over the caller's own; one that matches no window is an error
// and does not fall back to the caller.
Result<WindowPtr> target_window(platform::AppHandle& app, const CallContext& call, const Json& args) {
  auto label = json::optional_field<std::string>(args, "label");
  if (!label) return fail(label.error());
  auto window = app.window(label->value_or(call.label));
  if (!window) return fail("window not found");
  return window;
}

Json null_or_monitor(const std::optional<platform::Monitor>& monitor) {
  return monitor ? monitor_json(*monitor) : Json();
}

// The right and bottom edges are outside, so monitors side by side never both claim a point: with
// one at x 0 and 1920 wide, x 1919 is inside and 1920 belongs to its neighbour. The sums are made
// in 64 bits so that a negative position plus an unsigned size keeps its sign: -1920 plus 1000 is
// -920.
bool contains(const platform::PhysicalRect& rect, std::int64_t x, std::int64_t y) {
  return x >= rect.position.x && y >= rect.position.y && x < rect.position.x + std::int64_t{rect.size.width} &&
         y < rect.position.y + std::int64_t{rect.size.height};
}

// The reply of a command that changes the window: null, or its failure.
Result<Json> null_or_failure(const Status& done) {
  if (!done) return fail(done.error());
  return Json();
}

template <class Act>
Result<Json> act_on_target(platform::AppHandle& app, const CallContext& call, const Json& args, const Act& act) {
  // This shared pointer keeps the Window object alive while `act` runs, which matters for commands
  // such as close and destroy.
  auto window = target_window(app, call, args);
  if (!window) return fail(window.error());
  return act(**window, args);
}

template <class Set>
Status set_flag(Window& w, const Json& args, std::string_view key, const Set& set) {
  // The window is left untouched unless the flag could be read as a boolean.
  auto value = json::field<bool>(args, key);
  if (!value) return fail(value.error());
  return set(w, *value);
}

// A window's fact from its definition; windows the shell did not define answer with the defaults.
template <class Read>
Json definition_fact(const FrameworkServices& services, const Window& w, const Read& read) {
  // The answer tells how the window was defined, not what has been changed since. Windows made by
  // create_webview_window are found here too, because that command adds their definitions.
  const auto it = services.definitions.find(w.label());
  return Json(it == services.definitions.end() ? read(config::WindowDefinition{}) : read(it->second));
}

Json all_window_labels(platform::AppHandle& app) {
  Json labels = Json::array();
  for (const auto& w : app.windows()) labels.push_back(w->label());
  return labels;
}

Json monitors_json(platform::AppHandle& app) {
  Json out = Json::array();
  for (const auto& monitor : app.monitors()) out.push_back(monitor_json(monitor));
  return out;
}

Result<Json> monitor_at(platform::AppHandle& app, const Json& args) {
  auto x = json::field<double>(args, "x");
  auto y = json::field<double>(args, "y");
  if (!x || !y) return fail(!x ? x.error() : y.error());
  // The first monitor that holds the point is answered, and a point on none gives null, not an
  // error. The casts drop the fraction, so x 1919.9 still falls on a monitor that ends at 1920.
  for (const auto& monitor : app.monitors()) {
    if (contains(monitor.bounds, static_cast<std::int64_t>(*x), static_cast<std::int64_t>(*y))) {
      return monitor_json(monitor);
    }
  }
  return Json();
}

Result<Json> cursor_position_json(const FrameworkServices& services) {
  // A service that was never set and a system that cannot tell end in the same error; the test
  // also avoids calling an empty std::function, which would throw.
  auto position = services.cursor_position ? services.cursor_position() : std::nullopt;
  if (!position) return fail("the cursor position is not known");
  return position_json(*position);
}

Status toggle_maximized(Window& w) {
  if (w.is_maximized()) {
    w.unmaximize();
  } else {
    w.maximize();
  }
  return {};
}

// The title bar's double click: only windows that may be resized and maximized.
Status toggle_maximized_by_title_bar(const FrameworkServices& services, Window& w) {
  const auto it = services.definitions.find(w.label());
  // A window that may not be toggled is left alone and the command still succeeds, so a double
  // click on its title bar gives the page no error. A window without a definition is toggled.
  if (it != services.definitions.end() && !(it->second.resizable && it->second.maximizable)) return {};
  return toggle_maximized(w);
}

Status set_window_title(Window& w, const Json& args) {
  auto title = json::field<std::string>(args, "value");
  if (!title) return fail(title.error());
  w.set_title(*title);
  return {};
}

// Decorations can be taken away for good; the port has no way to put a frame back.
Status remove_decorations(Window& w, bool on) {
  if (on) return fail("window decorations cannot be restored once removed");
  w.remove_frame();
  return {};
}

// "value": "critical", "informational" or null, which clears the request.
Status request_attention(Window& w, const Json& args) {
  auto kind = json::optional_field<std::string>(args, "value");
  if (!kind) return fail(kind.error());
  // No value at all clears the request just as null does. Any other text than the two kinds below
  // is an error and leaves the request as it was.
  if (!*kind) return w.request_user_attention(std::nullopt);
  if (**kind == "critical") return w.request_user_attention(platform::UserAttention::critical);
  if (**kind == "informational") return w.request_user_attention(platform::UserAttention::informational);
  return fail(fmt::format("unknown user attention type: {}", **kind));
}

}  // namespace

void hand_close_requests_to_pages(Window& window, const std::weak_ptr<FrameworkRouter>& router) {
  // The handler holds copies of the label and of the weak pointer, so it refers to neither the
  // window nor a router it would keep alive. If the router is gone when the request comes, the
  // window simply closes.
  window.set_close_request_handler([router, label = window.label()] {
    auto r = router.lock();
    // Asked at each request, so a page may start or stop listening at any time. Only listeners
    // aimed at this label count; one that hears events to everyone does not hold the window open.
    if (!r || !r->listeners().has_targeted("orvel://close-requested", label)) return platform::CloseDecision::close;
    r->deliver("orvel://close-requested", label, "null");
    // The answer does not wait for the page. A page that then wants the window gone must send
    // "destroy", because "close" would bring the request back here and be held again.
    return platform::CloseDecision::keep_open;
  });
}

Status set_window_position(Window& w, const Json& args) {
  auto value = json::field<Json>(args, "value");
  if (!value) return fail(value.error());
  // Uses the window's scale factor at the time of the call: at 1.25, a logical x of 200 is set as
  // 250, while a physical 200 is set as it is.
  auto position = physical_position(*value, w.scale_factor());
  if (!position) return fail(position.error());
  w.set_position(*position);
  return {};
}

Status set_window_size(Window& w, const Json& args) {
  auto value = json::field<Json>(args, "value");
  if (!value) return fail(value.error());
  // A negative width or height arrives here as 0, because physical_size raises it.
  auto size = physical_size(*value, w.scale_factor());
  if (!size) return fail(size.error());
  w.set_size(*size);
  return {};
}

void add_window_routes(const std::shared_ptr<FrameworkRouter>& router,
                       const std::shared_ptr<FrameworkServices>& services) {
  // Read once, now, so `services->app` must be set before the routes are added; a later change
  // would not reach the handlers that copy it. They hold a plain pointer, so the application must
  // outlive them.
  platform::AppHandle* app = services->app;
  // A command on the target window: `act` answers the reply.
  const auto on_window = [&](std::string_view command, auto act) {
    router->add("window", command,
                [app, act](const CallContext& call, const Json& args) { return act_on_target(*app, call, args, act); });
  };
  // A command that changes the window and answers null.
  const auto doing = [&](std::string_view command, auto act) {
    // The helpers build on one another: `flag` reads a boolean and goes through `doing`, which
    // turns a Status into null or an error and goes through `on_window`, which finds the window.
    // They capture by reference and end with this function, while the handlers they store hold
    // copies.
    on_window(command, [act](Window& w, const Json& args) { return null_or_failure(act(w, args)); });
  };
  const auto flag = [&](std::string_view command, std::string_view key, auto set) {
    // `key` is a string_view kept inside the stored handler, so it must name text that lives as
    // long as the router, such as the string literals passed below.
    doing(command, [key, set](Window& w, const Json& args) { return set_flag(w, args, key, set); });
  };
  const auto definition_flag = [&](std::string_view command, auto read) {
    on_window(command,
              [services, read](Window& w, const Json&) -> Result<Json> { return definition_fact(*services, w, read); });
  };

  // Added to the router directly, as the monitor and pointer commands are, because it needs no
  // target window and must not fail for want of one.
  router->add("window", "get_all_windows",
              [app](const CallContext&, const Json&) -> Result<Json> { return all_window_labels(*app); });

  // Queries.
  on_window("scale_factor", [](Window& w, const Json&) -> Result<Json> { return w.scale_factor(); });
  // The inner values come from bounds() and the outer ones from outer_bounds(). set_position and
  // set_size are separate calls on the window, so check which rectangle they mean before comparing
  // the two.
  on_window("inner_position",
            [](Window& w, const Json&) -> Result<Json> { return position_json(w.bounds().position); });
  on_window("inner_size", [](Window& w, const Json&) -> Result<Json> { return size_json(w.bounds().size); });
  on_window("outer_position",
            [](Window& w, const Json&) -> Result<Json> { return position_json(w.outer_bounds().position); });
  on_window("outer_size", [](Window& w, const Json&) -> Result<Json> { return size_json(w.outer_bounds().size); });
  on_window("is_fullscreen", [](Window& w, const Json&) -> Result<Json> { return w.is_fullscreen(); });
  on_window("is_minimized", [](Window& w, const Json&) -> Result<Json> { return w.is_minimized(); });
  on_window("is_maximized", [](Window& w, const Json&) -> Result<Json> { return w.is_maximized(); });
  on_window("is_focused", [](Window& w, const Json&) -> Result<Json> { return w.is_focused(); });
  on_window("is_visible", [](Window& w, const Json&) -> Result<Json> { return w.is_visible(); });
  // The answer is constant, but the target is still looked up, so a label without a window fails
  // here as it does for the other queries.
  on_window("is_enabled", [](Window&, const Json&) -> Result<Json> { return true; });
  on_window("is_always_on_top", [](Window& w, const Json&) -> Result<Json> { return w.style().always_on_top; });
  on_window("title", [](Window& w, const Json&) -> Result<Json> { return w.title(); });
  on_window("theme", [](Window& w, const Json&) -> Result<Json> { return w.is_dark_theme() ? "dark" : "light"; });
  on_window("current_monitor",
            [](Window& w, const Json&) -> Result<Json> { return null_or_monitor(w.current_monitor()); });
  // These five answer from the definition through definition_fact, unlike the queries above, which
  // ask the window.
  definition_flag("is_decorated", [](const config::WindowDefinition& d) { return d.decorations; });
  definition_flag("is_resizable", [](const config::WindowDefinition& d) { return d.resizable; });
  definition_flag("is_maximizable", [](const config::WindowDefinition& d) { return d.maximizable; });
  definition_flag("is_minimizable", [](const config::WindowDefinition& d) { return d.minimizable; });
  definition_flag("is_closable", [](const config::WindowDefinition& d) { return d.closable; });

  // Monitors and the pointer.
  router->add("window", "primary_monitor", [app](const CallContext&, const Json&) -> Result<Json> {
    return null_or_monitor(app->primary_monitor());
  });
  router->add("window", "available_monitors",
              [app](const CallContext&, const Json&) -> Result<Json> { return monitors_json(*app); });
  router->add("window", "monitor_from_point",
              [app](const CallContext&, const Json& args) { return monitor_at(*app, args); });
  router->add("window", "cursor_position",
              [services](const CallContext&, const Json&) { return cursor_position_json(*services); });

  // Changes.
  doing("show", [](Window& w, const Json&) -> Status { return w.show(), Status{}; });
  // The comma runs the window call first and then yields an empty Status, which means success.
  // Whatever the call itself may return is dropped, so the page gets null once the window has been
  // found.
  doing("hide", [](Window& w, const Json&) -> Status { return w.hide(), Status{}; });
  doing("minimize", [](Window& w, const Json&) -> Status { return w.minimize(), Status{}; });
  doing("unminimize", [](Window& w, const Json&) -> Status { return w.unminimize(), Status{}; });
  doing("maximize", [](Window& w, const Json&) -> Status { return w.maximize(), Status{}; });
  doing("unmaximize", [](Window& w, const Json&) -> Status { return w.unmaximize(), Status{}; });
  doing("center", [](Window& w, const Json&) -> Status { return w.center(), Status{}; });
  doing("set_focus", [](Window& w, const Json&) -> Status { return w.set_focus(), Status{}; });
  doing("start_dragging", [](Window& w, const Json&) -> Status { return w.start_dragging(), Status{}; });
  // Closing asks the window's close handler first (see hand_close_requests_to_pages).
  doing("close", [](Window& w, const Json&) -> Status { return w.close(), Status{}; });
  doing("destroy", [](Window& w, const Json&) -> Status { return w.destroy(), Status{}; });
  doing("toggle_maximize", [](Window& w, const Json&) { return toggle_maximized(w); });
  // Kept apart from "toggle_maximize", which does not look at the definition and so also acts on a
  // window defined as not resizable.
  doing("internal_toggle_maximize",
        [services](Window& w, const Json&) { return toggle_maximized_by_title_bar(*services, w); });
  doing("set_title", set_window_title);
  flag("set_fullscreen", "value", [](Window& w, bool on) -> Status { return w.set_fullscreen(on), Status{}; });
  flag("set_always_on_top", "value", [](Window& w, bool on) -> Status { return w.set_always_on_top(on), Status{}; });
  // Here and in the next line the window's own Status is passed on, so a failure reaches the page,
  // unlike the two setters above.
  flag("set_ignore_cursor_events", "value", [](Window& w, bool on) { return w.set_ignore_cursor_events(on); });
  flag("set_skip_taskbar", "value", [](Window& w, bool on) { return w.set_skip_taskbar(on); });
  flag("set_decorations", "value", remove_decorations);
  // The webview plugin uses the same two functions when a label names a window's own page, so a
  // change to them affects both plugins.
  doing("set_position", set_window_position);
  doing("set_size", set_window_size);
  doing("request_user_attention", request_attention);

  router->add_unsupported("window", "activity_name");
  router->add_unsupported("window", "scene_identifier");
}

}  // namespace tovanta::framework
