// The "webview" plugin: windows and child web views that pages create, and the child web views' place, size,
// focus and window. A label names a window's own page or a child web view.

#include <fmt/format.h>

#include <cmath>

#include "framework/routes.h"
#include "framework/values.h"
#include "framework/window_creation.h"
#include "windows/pixels.h"

namespace tovanta::framework {

namespace {

// Tells the listeners of `label` how its creation went: "orvel://created", or "orvel://error" with the text.
template <class T>
Result<Json> announce(FrameworkRouter& router, const std::string& label, const Result<T>& made) {
  // A failure is reported twice, as the event and as the command's own error, so a page can wait
  // for either. The text is encoded as a JSON string because the event payload is JSON; success
  // carries a null payload.
  if (!made) {
    router.deliver("orvel://error", label, json_text(Json(made.error())));
    return fail(made.error());
  }
  router.deliver("orvel://created", label, "null");
  return Json();
}

Result<std::string> label_arg(const Json& args) { return json::field<std::string>(args, "label"); }

// The child web view's place in logical pixels of its window, as this router last set it.
struct ChildPlaces {
  // Logical units keep an entry valid when the window's scale factor changes, since the scale is
  // applied when the entry is read. An entry may outlast its view, because only close_child erases
  // one, so readers also ask the application whether the view exists.
  std::map<std::string, std::array<double, 4>, std::less<>> rects;  // x, y, width, height
};

using WeakRouter = std::weak_ptr<FrameworkRouter>;

// The engine's own page-zoom bounds.
constexpr double kMinPageZoom = 0.25;
constexpr double kMaxPageZoom = 5.0;

Result<Json> create_webview_window(const WeakRouter& weak, FrameworkServices& services, const Json& args) {
  auto r = weak.lock();
  auto label = label_arg(args);
  // Without a label or a router there is no one to send an event to, so these failures are only
  // returned. A bad label is reported ahead of the shutdown.
  if (!r || !label) return fail(label ? "the shell is shutting down" : label.error());
  const Json options = args.contains("options") ? args["options"] : Json::object();
  auto definition = window_definition(*label, options, {services.app_origin, services.devtools_allowed});
  // `void*` is just a placeholder type: the result holds a failure, and announce never looks at a
  // value.
  if (!definition) return announce(*r, *label, Result<void*>(fail(definition.error())));
  auto window = services.app->create_window(*definition);
  if (window) {
    // Stored only once the window exists, so a failed creation leaves no definition behind. The
    // window plugin later reads it for facts such as is_resizable and for the title bar's double
    // click.
    services.definitions[*label] = *definition;
    hand_close_requests_to_pages(**window, weak);
    if (definition->content_protected && services.capture_exclusions) {
      if (auto id = (*window)->native_id()) services.capture_exclusions->set(*id, true);
    }
  }
  return announce(*r, *label, window);
}

// The child's "url" and its place ("x", "y", "width", "height", 0 when left out) from the page's options.
Status read_child_options(const Json& options, platform::ChildWebViewOptions& child) {
  auto url = json::field<std::string>(options, "url");
  if (!url) return fail(url.error());
  child.url = *url;
  // Each key is paired with the field it fills. A wrong type stops the loop with earlier fields
  // already written; create_webview then announces the failure and does not use `child`.
  for (auto [key, into] : {std::pair{"x", &child.x}, std::pair{"y", &child.y}, std::pair{"width", &child.width},
                           std::pair{"height", &child.height}}) {
    auto value = json::optional_field<double>(options, key);
    if (!value) return fail(value.error());
    *into = value->value_or(0);
  }
  return {};
}

Result<Json> create_webview(const WeakRouter& weak, FrameworkServices& services, ChildPlaces& places,
                            const Json& args) {
  auto r = weak.lock();
  auto label = label_arg(args);
  if (!r || !label) return fail(label ? "the shell is shutting down" : label.error());
  auto window_label = json::field<std::string>(args, "windowLabel");
  const Json options = args.contains("options") ? args["options"] : Json::object();
  platform::ChildWebViewOptions child;
  child.label = *label;
  // The checks run in order and the first failure is kept: a bad label hides a missing
  // "windowLabel", which in turn hides bad options. The label is already known here, so whichever
  // failure it is also reaches the label's listeners.
  Status read = check_label(*label);
  if (read && !window_label) read = fail(window_label.error());
  if (read) read = read_child_options(options, child);
  if (!read) return announce(*r, *label, Result<void*>(fail(read.error())));
  auto made = services.app->create_child_webview(*window_label, child);
  // The place is recorded after the view has been made, so a failed creation adds no entry that
  // webview_geometry could answer from.
  if (made) places.rects[*label] = {child.x, child.y, child.width, child.height};
  return announce(*r, *label, made);
}

Json all_webviews(const FrameworkServices& services, const ChildPlaces& places) {
  Json out = Json::array();
  // A window's own page has the window's label, so both fields are the same.
  for (const auto& w : services.app->windows()) out.push_back({{"label", w->label()}, {"windowLabel", w->label()}});
  for (const auto& [label, rect] : places.rects) {
    if (auto child = services.app->child_webview(label)) {
      out.push_back({{"label", label}, {"windowLabel", child->window_label()}});
    }
  }
  return out;
}

// Looked up at each call, because the child may have moved to a window on another monitor. If its
// window cannot be found, logical and physical pixels count as equal.
double child_scale(const FrameworkServices& services, const platform::ChildWebView& child) {
  auto holder = services.app->window(child.window_label());
  return holder ? holder->scale_factor() : 1.0;
}

// Children answer from where this router placed them; a window's own page answers with the window.
Result<Json> webview_geometry(const FrameworkServices& services, const ChildPlaces& places, const Json& args,
                              bool position) {
  auto label = label_arg(args);
  if (!label) return fail(label.error());
  // Windows are tried first, so a label shared by a window and a child means the window.
  if (auto window = services.app->window(*label)) {
    const auto bounds = window->bounds();
    return position ? position_json(bounds.position) : size_json(bounds.size);
  }
  auto child = services.app->child_webview(*label);
  const auto it = places.rects.find(*label);
  // Both are needed: the view must still exist, and this router must have recorded a place for it.
  // A child with no entry is reported as not found.
  if (!child || it == places.rects.end()) return fail(fmt::format("webview not found: {}", *label));
  const double scale = child_scale(services, *child);
  // A recorded x of 100 in a window at scale 1.5 is answered as 150. Sizes are also raised to at
  // least 0, because the cast to unsigned would turn a negative one into a huge number.
  const auto px = [scale](double v) { return windows::to_physical_pixels(v, scale); };
  const auto& [x, y, width, height] = it->second;
  if (position) return position_json({px(x), px(y)});
  return size_json(
      {static_cast<std::uint32_t>(std::max(0, px(width))), static_cast<std::uint32_t>(std::max(0, px(height)))});
}

// A child web view's operation, or the window's when the label names a window's own page.
template <class OnView, class OnWindow>
Result<Json> on_child_or_window(const FrameworkServices& services, ChildPlaces& places, const Json& args,
                                const OnView& on_view, const OnWindow& on_window) {
  auto label = label_arg(args);
  if (!label) return fail(label.error());
  // As in webview_geometry, a window's label wins over a child's. `on_window` does not receive the
  // places, since they describe children only.
  if (auto window = services.app->window(*label)) {
    if (Status s = on_window(*window, args); !s) return fail(s.error());
    return Json();
  }
  auto child = services.app->child_webview(*label);
  if (!child) return fail(fmt::format("webview not found: {}", *label));
  if (Status s = on_view(*child, places, args); !s) return fail(s.error());
  return Json();
}

Status move_child(const FrameworkServices& services, platform::ChildWebView& child, ChildPlaces& places,
                  const Json& args) {
  auto value = json::field<Json>(args, "value");
  if (!value) return fail(value.error());
  const double scale = child_scale(services, child);
  auto position = physical_position(*value, scale);
  if (!position) return fail(position.error());
  // The child takes logical pixels, so the physical position is divided back. The detour puts it
  // on a whole physical pixel: at scale 1.5 a logical 100.3 becomes 150.45, then 150, then 100.
  const double x = position->x / scale, y = position->y / scale;
  if (auto moved = child.set_position(x, y); !moved) return moved;
  // Reached only when the move succeeded, so a refused move keeps the old place. A label without
  // an entry gets one filled with zeros, whose size stays 0 until resize_child sets it.
  auto& rect = places.rects[child.label()];
  rect[0] = x;
  rect[1] = y;
  return {};
}

Status resize_child(const FrameworkServices& services, platform::ChildWebView& child, ChildPlaces& places,
                    const Json& args) {
  auto value = json::field<Json>(args, "value");
  if (!value) return fail(value.error());
  const double scale = child_scale(services, child);
  auto size = physical_size(*value, scale);
  if (!size) return fail(size.error());
  // A physical width of 900 at scale 1.5 is set and recorded as 600. physical_size has already
  // raised negative values to 0. Dividing by a double keeps the fraction, which webview_geometry
  // needs to get back to the same physical size.
  const double width = size->width / scale, height = size->height / scale;
  if (auto sized = child.set_size(width, height); !sized) return sized;
  auto& rect = places.rects[child.label()];
  rect[2] = width;
  rect[3] = height;
  return {};
}

// The page zoom (1 is 100 %): the page's CSS pixels become that many window pixels, so a page that places child
// views converts its rectangles by the same factor.
Status zoom_page(platform::WebView& view, const Json& args) {
  auto value = json::field<double>(args, "value");
  if (!value) return fail(value.error());
  // The test for a finite number is needed because NaN compares false with both bounds and would
  // pass the range check. The bounds themselves are accepted.
  if (!std::isfinite(*value) || *value < kMinPageZoom || *value > kMaxPageZoom) {
    return fail(fmt::format("zoom out of range: {}", *value));
  }
  view.set_zoom_factor(*value);
  return {};
}

Status close_child(platform::ChildWebView& child, ChildPlaces& places) {
  // The entry goes whatever close answers; from then on all_webviews leaves the label out and
  // webview_geometry fails for it.
  places.rects.erase(child.label());
  return child.close();
}

Status reparent_child(const FrameworkServices& services, platform::ChildWebView& child, const Json& args) {
  auto window = json::field<std::string>(args, "window");
  if (!window) return fail(window.error());
  // Checked here so that the page gets an error naming the missing window. The recorded place is
  // left as it is: it is in logical pixels, and child_scale asks the child for its window each
  // time.
  if (!services.app->window(*window)) return fail(fmt::format("window not found: {}", *window));
  return child.move_to_window(*window);
}

Result<Json> toggle_devtools(const FrameworkServices& services, const CallContext& call) {
  // The function is tested as well as the flag, because calling an empty std::function throws. The
  // tools are toggled for the calling page's label; a "label" in the arguments is not read.
  if (!services.devtools_allowed || !services.toggle_devtools) return fail("developer tools are not enabled");
  if (auto toggled = services.toggle_devtools(call.label); !toggled) return fail(toggled.error());
  return Json();
}

}  // namespace

void add_webview_routes(const std::shared_ptr<FrameworkRouter>& router,
                        const std::shared_ptr<FrameworkServices>& services) {
  // The router stores these handlers, so a shared pointer to it inside one would form a cycle and
  // the router would never be freed. `places` is shared by the handlers and lives as long as they
  // do.
  WeakRouter weak = router;
  auto places = std::make_shared<ChildPlaces>();
  using Call = const CallContext&;
  using Args = const Json&;
  using Child = platform::ChildWebView&;
  using Window = platform::Window&;

  router->add("webview", "create_webview_window",
              [weak, services](Call, Args args) { return create_webview_window(weak, *services, args); });
  router->add("webview", "create_webview",
              [weak, services, places](Call, Args args) { return create_webview(weak, *services, *places, args); });
  router->add("webview", "get_all_webviews",
              [services, places](Call, Args) -> Result<Json> { return all_webviews(*services, *places); });
  // One handler serves both commands; `position` is copied into it and selects which half of the
  // rectangle is answered.
  for (const auto& [command, position] : {std::pair{"webview_position", true}, std::pair{"webview_size", false}}) {
    router->add("webview", command, [services, places, position](Call, Args args) {
      return webview_geometry(*services, *places, args, position);
    });
  }

  // This helper captures by reference because it is used only inside this function. The handler it
  // stores runs later, so that one holds copies of the shared pointers and of both operations.
  const auto on_child = [&](std::string_view command, auto on_view, auto on_window) {
    router->add("webview", command, [services, places, on_view, on_window](Call, Args args) {
      return on_child_or_window(*services, *places, args, on_view, on_window);
    });
  };
  on_child(
      "set_webview_position",
      [services](Child child, ChildPlaces& p, Args args) { return move_child(*services, child, p, args); },
      set_window_position);
  on_child(
      "set_webview_size",
      [services](Child child, ChildPlaces& p, Args args) { return resize_child(*services, child, p, args); },
      set_window_size);
  on_child(
      "set_webview_focus", [](Child child, ChildPlaces&, Args) -> Status { return child.focus(); },
      [](Window w, Args) -> Status { return w.set_focus(), Status{}; });
  on_child(
      "set_webview_zoom", [](Child child, ChildPlaces&, Args args) { return zoom_page(child, args); },
      [](Window w, Args args) { return zoom_page(w.webview(), args); });
  // For a window's own page this is a close request, which a listening page may hold (see
  // hand_close_requests_to_pages), so a null reply does not prove that the window is gone.
  on_child(
      "webview_close", [](Child child, ChildPlaces& p, Args) { return close_child(child, p); },
      [](Window w, Args) -> Status { return w.close(), Status{}; });
  on_child(
      "reparent", [services](Child child, ChildPlaces&, Args args) { return reparent_child(*services, child, args); },
      [](Window, Args) -> Status { return fail("a window's own page cannot change windows"); });

  router->add("webview", "internal_toggle_devtools",
              [services](Call call, Args) { return toggle_devtools(*services, call); });
}

}  // namespace tovanta::framework
