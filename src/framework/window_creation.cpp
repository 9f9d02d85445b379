/*
 * Turns the label, address and options a page sends into a window definition, or into an error the
 * page can read. The label is checked first, then the options are laid over defaults, the address
 * is reduced to a page path, and theme, developer tools and size limits are settled last. Nothing
 * is created or stored here; the caller passes in the application's origin and whether developer
 * tools are allowed, and makes the window itself.
 */
#include "framework/window_creation.h"

#include <fmt/format.h>

#include "config/page_origin.h"
#include "platform/events.h"

namespace tovanta::framework {

namespace {

// An option that was left out does not touch `into`, so the default set beforehand stands. A
// failure names the option, since the bare type error would not tell the page which one was wrong.
template <class T>
Status read_into(const Json& options, std::string_view key, T& into) {
  auto value = json::optional_field<T>(options, key);
  if (!value) return fail(fmt::format("invalid window option `{}`: {}", key, value.error()));
  if (*value) into = std::move(**value);
  return {};
}

// Chosen for optional fields, so that T is the inner type and the JSON is read as, say, a double.
// The field stays empty when the option is left out, which lets window_definition tell "not given"
// from a value.
template <class T>
Status read_into(const Json& options, std::string_view key, std::optional<T>& into) {
  auto value = json::optional_field<T>(options, key);
  if (!value) return fail(fmt::format("invalid window option `{}`: {}", key, value.error()));
  if (*value) into = std::move(**value);
  return {};
}

Result<config::Theme> theme_of(const std::optional<std::string>& name) {
  if (!name) return config::Theme::system;
  if (*name == "light") return config::Theme::light;
  if (*name == "dark") return config::Theme::dark;
  return fail(fmt::format("invalid window option `theme`: unknown theme {}", *name));
}

}  // namespace

Status check_label(std::string_view label) {
  if (!platform::is_valid_event_name(label)) {
    return fail("Window label must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  }
  return {};
}

Result<std::string> application_page(std::string_view url, std::string_view app_origin) {
  const auto refuse = [&] { return fail(fmt::format("window pages must be pages of the application: {}", url)); };
  std::string_view rest = url;
  if (url.find("://") != std::string_view::npos) {
    const auto origin = config::origin_of(url);
    if (!origin || *origin != app_origin) return refuse();
    rest = url.substr(url.find("://") + 3);
    const auto slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  } else {
    // A scheme of its own ("data:", "javascript:") or a host of its own ("//elsewhere") is not a path.
    const auto path_end = rest.find_first_of("?#");
    // Only the part before the query or fragment is searched for a colon, so "timer.html?at=10:30"
    // is accepted.
    if (rest.substr(0, path_end).find(':') != std::string_view::npos || rest.starts_with("//") ||
        rest.starts_with("\\")) {
      return refuse();
    }
  }
  while (rest.starts_with('/')) rest.remove_prefix(1);
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  // An empty path means the start page, and a query is kept: "/?mode=a" becomes
  // "index.html?mode=a".
  if (rest.empty() || rest.starts_with('?')) return std::string("index.html") + std::string(rest);
  return std::string(rest);
}

Result<config::WindowDefinition> window_definition(std::string_view label, const Json& options,
                                                   const WindowCreationPolicy& policy) {
  if (auto checked = check_label(label); !checked) return fail(checked.error());
  if (!options.is_object() && !options.is_null()) return fail(json::invalid_type(options, "a map"));
  // Null options count as an empty map. The conditional makes a temporary in both cases, and
  // binding it to the reference keeps it alive to the end of the function.
  const Json& o = options.is_object() ? options : Json::object();

  config::WindowDefinition d;
  d.label = std::string(label);
  d.title = "Orvel App";
  d.size = {800, 600};
  d.create = false;
  std::string url = "index.html";
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<bool> devtools;
  std::optional<std::string> theme, user_agent;
  // The braced list runs all the reads, in the order written, before the loop looks at the first
  // result. With several bad options, the one listed first here is reported, whatever their order
  // in the page's JSON.
  for (Status s : {read_into(o, "url", url),
                   read_into(o, "title", d.title),
                   read_into(o, "width", d.size.width),
                   read_into(o, "height", d.size.height),
                   read_into(o, "minWidth", min_width),
                   read_into(o, "minHeight", min_height),
                   read_into(o, "maxWidth", max_width),
                   read_into(o, "maxHeight", max_height),
                   read_into(o, "x", d.x),
                   read_into(o, "y", d.y),
                   read_into(o, "center", d.center),
                   read_into(o, "resizable", d.resizable),
                   read_into(o, "maximizable", d.maximizable),
                   read_into(o, "minimizable", d.minimizable),
                   read_into(o, "closable", d.closable),
                   read_into(o, "fullscreen", d.fullscreen),
                   read_into(o, "maximized", d.maximized),
                   read_into(o, "focus", d.focus),
                   read_into(o, "transparent", d.transparent),
                   read_into(o, "visible", d.visible),
                   read_into(o, "decorations", d.decorations),
                   read_into(o, "alwaysOnTop", d.always_on_top),
                   read_into(o, "alwaysOnBottom", d.always_on_bottom),
                   read_into(o, "visibleOnAllWorkspaces", d.visible_on_all_workspaces),
                   read_into(o, "contentProtected", d.content_protected),
                   read_into(o, "skipTaskbar", d.skip_taskbar),
                   read_into(o, "shadow", d.shadow),
                   read_into(o, "dragDropEnabled", d.drag_drop_enabled),
                   read_into(o, "devtools", devtools),
                   read_into(o, "backgroundColor", d.background_color),
                   read_into(o, "theme", theme),
                   read_into(o, "userAgent", user_agent)}) {
    if (!s) return fail(s.error());
  }
  // Every window shares the application's one web profile, and with it one user agent.
  if (user_agent) return fail("window option `userAgent` is refused: the windows share one web profile");
  auto page = application_page(url, policy.app_origin);
  if (!page) return fail(page.error());
  d.page = std::move(*page);
  auto chosen_theme = theme_of(theme);
  if (!chosen_theme) return fail(chosen_theme.error());
  d.theme = *chosen_theme;
  // Both the policy and the page must say yes. A page that asks without permission gets a window
  // without the tools, not an error.
  d.devtools = policy.devtools_allowed && devtools.value_or(false);
  // A limit is set when either side is given, and the other side gets a value that does not
  // restrict: "minWidth" 400 alone gives 400 by 0, "maxWidth" 900 alone gives 900 by 1e9.
  if (min_width || min_height) d.min_size = config::LogicalSize{min_width.value_or(0), min_height.value_or(0)};
  if (max_width || max_height) {
    d.max_size = config::LogicalSize{max_width.value_or(1e9), max_height.value_or(1e9)};
  }
  return d;
}

}  // namespace tovanta::framework
