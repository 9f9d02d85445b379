/*
 * Declares what the application's windows may ask of the shell and its plugins, and expands those
 * permissions into commands. app_capability_set lists permission identifiers such as
 * "fs:allow-read-dir"; resolve_permissions takes them one at a time and sorts the commands they
 * stand for into allowed and denied sets per plugin. The manifest table connects the two: it maps
 * an identifier's prefix to a plugin and says what "default" means there. An identifier that fits
 * no manifest makes the whole resolution fail.
 */
#include "config/capabilities.h"

#include <algorithm>
#include <string_view>

namespace tovanta::config {

namespace {

// Prefix and plugin name differ for the core parts: "core:window" in an identifier is plugin
// "window" in a command.
struct Manifest {
  std::string_view permission_prefix;  // "core:window", "fs", ...
  std::string_view plugin;             // the plugin name in "plugin:<name>|<command>"
  // Written as command names with underscores, unlike the hyphenated names in identifiers, because
  // add_default_set stores them without conversion.
  std::vector<std::string_view> default_set;
};

// The "default" set of each plugin's permission manifest. The file-system plugin's default set holds only scope
// entries (the application folders readable and creatable, the web view's data folder denied); the capability
// lists those scopes itself.
const std::vector<Manifest>& manifests() {
  // Built on the first call and shared from then on. The views point at string literals, so they
  // stay valid for the whole run.
  static const std::vector<Manifest> kManifests = {
      {"core:app",
       "app",
       {"version", "name", "orvel_version", "identifier", "bundle_type", "register_listener", "remove_listener",
        "supports_multiple_windows"}},
      {"core:event", "event", {"listen", "unlisten", "emit", "emit_to"}},
      {"core:image", "image", {"new", "from_bytes", "from_path", "rgba", "size"}},
      {"core:menu",
       "menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"core:path",
       "path",
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
      {"core:resources", "resources", {"close"}},
      {"core:tray",
       "tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"core:webview", "webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
      {"core:window", "window", {"get_all_windows",    "scale_factor",
                                 "inner_position",     "outer_position",
                                 "inner_size",         "outer_size",
                                 "is_fullscreen",      "is_minimized",
                                 "is_maximized",       "is_focused",
                                 "is_decorated",       "is_resizable",
                                 "is_maximizable",     "is_minimizable",
                                 "is_closable",        "is_visible",
                                 "is_enabled",         "title",
                                 "current_monitor",    "primary_monitor",
                                 "monitor_from_point", "available_monitors",
                                 "cursor_position",    "theme",
                                 "is_always_on_top",   "activity_name",
                                 "scene_identifier",   "internal_toggle_maximize"}},
      {"clipboard-manager", "clipboard-manager", {}},
      {"dialog", "dialog", {"message", "save", "open"}},
      {"fs", "fs", {}},
      {"global-shortcut", "global-shortcut", {}},
      {"http", "http", {"fetch", "fetch_cancel", "fetch_read_body", "fetch_send"}},
      {"notification",
       "notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
        "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
        "remove_active", "request_permission", "show"}},
      {"shell", "shell", {"open"}},
      {"updater", "updater", {"check", "download", "install", "download_and_install"}},
  };
  return kManifests;
}

// Identifiers use hyphens where commands use underscores: "set-always-on-top" becomes
// "set_always_on_top".
std::string command_of(std::string_view permission_name) {
  std::string command(permission_name);
  std::ranges::replace(command, '-', '_');
  return command;
}

void add_default_set(const Manifest& manifest, CommandsByPlugin& into) {
  // Looked up before the loop, so a plugin with an empty default set still gets an entry, one
  // without commands.
  auto& commands = into[std::string(manifest.plugin)];
  for (auto command : manifest.default_set) commands.emplace(command);
}

// Adds the commands of one identifier to `resolved`. Accepted forms are "core:default",
// "<prefix>:default", "<prefix>:allow-<name>" and "<prefix>:deny-<name>". The name after "allow-"
// or "deny-" is not compared with any list, so a misspelt one is recorded as a command instead of
// being reported.
Status apply_permission(std::string_view identifier, ResolvedPermissions& resolved) {
  // Stands for the default sets of all "core:" manifests at once. No manifest has the bare prefix
  // "core", so without this case the identifier would end as unknown.
  if (identifier == "core:default") {
    for (const auto& manifest : manifests()) {
      if (manifest.permission_prefix.starts_with("core:")) add_default_set(manifest, resolved.allowed);
    }
    return {};
  }
  for (const auto& manifest : manifests()) {
    const auto prefix = manifest.permission_prefix;
    // The prefix must be followed by a colon, otherwise "fsx:default" would count as "fs". The
    // length is tested first because indexing a string_view at its end is not allowed.
    if (!identifier.starts_with(prefix) || identifier.size() <= prefix.size() || identifier[prefix.size()] != ':') {
      continue;
    }
    // "core:window:allow-set-title" leaves "allow-set-title", which the code below turns into
    // command "set_title" of plugin "window".
    const auto name = identifier.substr(prefix.size() + 1);
    if (name == "default") {
      add_default_set(manifest, resolved.allowed);
      return {};
    }
    // Each pair ties a word to the set it fills, so allow and deny share one piece of code.
    for (auto [kind, into] : {std::pair{std::string_view("allow-"), &resolved.allowed},
                              std::pair{std::string_view("deny-"), &resolved.denied}}) {
      // The length test refuses a bare "allow-" or "deny-", which would otherwise record an empty
      // command name.
      if (name.starts_with(kind) && name.size() > kind.size()) {
        (*into)[std::string(manifest.plugin)].insert(command_of(name.substr(kind.size())));
        return {};
      }
    }
  }
  // Also reached when the prefix is known but the rest has none of the accepted forms.
  return fail("unknown permission: " + std::string(identifier));
}

// prefixed("fs:allow-", {"stat", "seek"}) gives "fs:allow-stat" and "fs:allow-seek".
std::vector<std::string> prefixed(std::string_view prefix, std::initializer_list<std::string_view> names) {
  std::vector<std::string> out;
  for (auto name : names) out.push_back(std::string(prefix) + std::string(name));
  return out;
}

// Takes `more` by value so that its strings can be moved out; the callers pass temporaries.
void append(std::vector<std::string>& to, std::vector<std::string> more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

// All or nothing: the first unknown identifier ends the work with its error, and no partial result
// leaves the function. A command both allowed and denied is reported in both sets; which one wins
// is not decided here.
Result<ResolvedPermissions> resolve_permissions(const Capability& capability) {
  ResolvedPermissions resolved;
  for (const auto& identifier : capability.permissions) {
    if (auto applied = apply_permission(identifier, resolved); !applied) return fail(applied.error());
  }
  return resolved;
}

CapabilitySet app_capability_set() {
  Capability c;
  c.identifier = "default";
  // "main" and "student-overlay" are the labels app_config gives its start-up windows, so renaming
  // one there calls for the same change here. The entry ending in "*" is a pattern for a family of
  // labels.
  c.windows = {"browser-window",  "circle-menu",     "circleMenu",  "drawingCanvas",
               "drawingControl",  "drawingSettings", "floatingBar", "fullscreenExitConfirm",
               "imageSelectMenu", "input-blocker-*", "main",        "stopwatch",
               "student-overlay", "timer",           "trash"};
  c.local_only = true;

  // The core window defaults are mostly state reads, so the commands that change a window, such as
  // close or set-title, are listed one by one below. The same goes for creating, moving and
  // resizing web views.
  c.permissions = {"core:default"};
  append(c.permissions, prefixed("core:window:allow-", {"center",
                                                        "close",
                                                        "destroy",
                                                        "hide",
                                                        "maximize",
                                                        "minimize",
                                                        "request-user-attention",
                                                        "set-always-on-top",
                                                        "set-decorations",
                                                        "set-focus",
                                                        "set-fullscreen",
                                                        "set-ignore-cursor-events",
                                                        "set-position",
                                                        "set-size",
                                                        "set-skip-taskbar",
                                                        "set-title",
                                                        "show",
                                                        "start-dragging",
                                                        "toggle-maximize",
                                                        "unmaximize",
                                                        "unminimize"}));
  append(c.permissions, prefixed("core:webview:allow-",
                                 {"create-webview", "create-webview-window", "reparent", "set-webview-focus",
                                  "set-webview-position", "set-webview-size", "set-webview-zoom", "webview-close"}));
  // This plugin's default set is empty, so each clipboard command needs its own identifier.
  append(c.permissions, prefixed("clipboard-manager:allow-", {"read-image", "read-text", "write-image", "write-text"}));
  c.permissions.push_back("dialog:default");
  // Adds no command, as the default set of "fs" is empty here. The usable commands come from the
  // list that follows, and the paths from fs_allow and fs_deny further down.
  c.permissions.push_back("fs:default");
  append(c.permissions, prefixed("fs:allow-", {"copy-file",
                                               "create",
                                               "exists",
                                               "fstat",
                                               "ftruncate",
                                               "lstat",
                                               "mkdir",
                                               "open",
                                               "read",
                                               "read-dir",
                                               "read-file",
                                               "read-text-file",
                                               "read-text-file-lines",
                                               "read-text-file-lines-next",
                                               "remove",
                                               "rename",
                                               "seek",
                                               "size",
                                               "stat",
                                               "truncate",
                                               "unwatch",
                                               "watch",
                                               "write",
                                               "write-file",
                                               "write-text-file"}));
  c.permissions.push_back("http:default");
  c.permissions.push_back("notification:default");
  // These two are not part of the notification default set.
  append(c.permissions, prefixed("notification:allow-", {"register-listener", "remove-listener"}));
  // Amounts to the single command "open".
  c.permissions.push_back("shell:default");
  c.permissions.push_back("updater:default");

  for (std::string_view folder : {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}) {
    c.fs_allow.push_back(std::string(folder));
    c.fs_allow.push_back(std::string(folder) + "/**");
  }
  c.fs_allow.push_back("**");
  // The web view's data folder lies below $APPLOCALDATA, which the loop above allows as a whole,
  // so keeping it out takes an entry of its own.
  c.fs_deny = {"$APPLOCALDATA/EBWebView/**"};
  c.http_allow = {"https://**", "http://**"};
  return CapabilitySet{{std::move(c)}};
}

}  // namespace tovanta::config
