/*
 * Checks which commands a window's page may call. A Capability names windows, permissions and path
 * and URL scopes; resolve_permissions() expands its permissions into commands by plugin, and
 * WindowPermissions::create() binds a set of capabilities to the application's page origin and
 * real folders. admit() then judges one call by window label, page address, command, paths and URL
 * and gives either consent or the text of the refusal. The tests climb from permission names and
 * glob patterns to tables of calls, first with made-up paths and then on a folder tree with
 * symbolic links.
 */
#include "config/window_permissions.h"

#include <gtest/gtest.h>

#include <sstream>

#include "config/glob.h"
#include "config/scope_folders.h"
#include "fakes/fake_environment.h"
#include "fakes/temp_dir.h"

namespace tovanta::config {
namespace {

// Splits on white space into a set, so the order of the words and the layout of the literals do
// not matter and a word written twice counts once.
std::set<std::string> words(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::set<std::string> out;
  for (std::string word; in >> word;) out.insert(word);
  return out;
}

// The commands every covered window is granted, plugin by plugin.
const CommandsByPlugin kGranted = {
    {"app", words("bundle_type identifier name register_listener remove_listener supports_multiple_windows "
                  "orvel_version version")},
    {"clipboard-manager", words("read_image read_text write_image write_text")},
    {"dialog", words("message open save")},
    {"event", words("emit emit_to listen unlisten")},
    {"fs", words("copy_file create exists fstat ftruncate lstat mkdir open read read_dir read_file read_text_file "
                 "read_text_file_lines read_text_file_lines_next remove rename seek size stat truncate unwatch watch "
                 "write write_file write_text_file")},
    {"http", words("fetch fetch_cancel fetch_read_body fetch_send")},
    {"image", words("from_bytes from_path new rgba size")},
    {"menu", words("append create_default get insert is_checked is_enabled items new popup prepend remove remove_at "
                   "set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
                   "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text")},
    {"notification", words("batch cancel check_permissions create_channel delete_channel get_active get_pending "
                           "is_permission_granted list_channels notify permission_state register_action_types "
                           "register_listener remove_active remove_listener request_permission show")},
    {"path", words("basename dirname extname is_absolute join normalize resolve resolve_directory")},
    {"resources", words("close")},
    {"shell", words("open")},
    {"tray", words("get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu "
                   "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible")},
    {"updater", words("check download download_and_install install")},
    {"webview", words("create_webview create_webview_window get_all_webviews internal_toggle_devtools reparent "
                      "set_webview_focus set_webview_position set_webview_size set_webview_zoom webview_close "
                      "webview_position "
                      "webview_size")},
    {"window", words("activity_name available_monitors center close current_monitor cursor_position destroy "
                     "get_all_windows hide inner_position inner_size internal_toggle_maximize is_always_on_top "
                     "is_closable is_decorated is_enabled is_focused is_fullscreen is_maximizable is_maximized "
                     "is_minimizable is_minimized is_resizable is_visible maximize minimize monitor_from_point "
                     "outer_position outer_size primary_monitor request_user_attention scale_factor "
                     "scene_identifier set_always_on_top set_decorations set_focus set_fullscreen "
                     "set_ignore_cursor_events set_position set_size set_skip_taskbar set_title show start_dragging "
                     "theme title toggle_maximize unmaximize unminimize")},
};

TEST(CapabilitySet, GrantsExactlyTheApplicationsCommands) {
  const auto set = app_capability_set();
  ASSERT_EQ(set.capabilities.size(), 1u);
  const auto& capability = set.capabilities[0];
  EXPECT_EQ(capability.windows.size(), 15u);
  // No grant hangs on a web view label: coverage goes by window label, and by page through
  // local_only, which keeps remote pages out.
  EXPECT_TRUE(capability.webviews.empty());
  EXPECT_TRUE(capability.local_only);
  const auto resolved = resolve_permissions(capability);
  ASSERT_TRUE(resolved) << resolved.error();
  // Compared as a whole, so a command too many fails just like one that is missing. A newly
  // granted command has to be entered in kGranted too.
  EXPECT_EQ(resolved->allowed, kGranted);
  EXPECT_TRUE(resolved->denied.empty());
  std::size_t total = 0;
  for (const auto& [plugin, commands] : resolved->allowed) total += commands.size();
  EXPECT_EQ(total, 179u);
}

TEST(CapabilitySet, UnknownPermissionsAreRejected) {
  // The names fail in different ways: an unknown set of a known plugin, an unknown plugin, an
  // allow without a command, a name without a separator, and a core plugin named without its
  // "core:" prefix. The outcome is an error that quotes the name, not an empty grant.
  for (std::string_view identifier : {"core:window:bogus", "nope:default", "fs:allow-", "core", "window:default"}) {
    Capability c;
    c.permissions = {std::string(identifier)};
    const auto resolved = resolve_permissions(c);
    ASSERT_FALSE(resolved) << identifier;
    EXPECT_EQ(resolved.error(), "unknown permission: " + std::string(identifier));
  }
}

TEST(Glob, LabelsAndPaths) {
  // In labels a star takes any characters, none and "/" included, but the text before it has to be
  // there in full: "input-blocker" lacks the final hyphen. Without a star the match is exact.
  EXPECT_TRUE(match_label("input-blocker-*", "input-blocker-"));
  EXPECT_TRUE(match_label("input-blocker-*", "input-blocker-2/x"));
  EXPECT_FALSE(match_label("input-blocker-*", "input-blocker"));
  EXPECT_FALSE(match_label("main", "main2"));
  EXPECT_TRUE(match_path("**", "/any/where"));
  EXPECT_TRUE(match_path("/d/**", "/d"));
  EXPECT_TRUE(match_path("/d/**", "/d/a/b"));
  EXPECT_FALSE(match_path("/d/**", "/dx/a"));
  EXPECT_TRUE(match_path("/d/*.txt", "/d/a.txt"));
  EXPECT_FALSE(match_path("/d/*.txt", "/d/a/b.txt"));
  EXPECT_TRUE(match_path("https://**", "https://a.test/x?y"));
  EXPECT_FALSE(match_path("https://**", "file:///etc/passwd"));
}

constexpr std::string_view kPage = "tovanta://localhost/index.html";
// What app_scope_folders() yields for $APPLOCALDATA with HOME=/home/t and no XDG variables; it has
// to agree with the environment in app_permissions().
constexpr std::string_view kLocalData = "/home/t/.local/share/com.halvorn.app";

// Builds the application's real capability set over a made-up home folder, so the table below runs
// the rules in use and expects the same paths on each machine.
WindowPermissions app_permissions() {
  const fakes::FakeEnvironment env{{"HOME", "/home/t"}};
  auto permissions =
      WindowPermissions::create(app_capability_set(), shell_page_origin(), app_scope_folders(env, "com.halvorn.app"));
  EXPECT_TRUE(permissions);
  return std::move(*permissions);
}

// One call and its expected verdict. An empty paths list or a missing url means that the call
// names none, which matters for commands whose scope is checked.
struct AdmissionCase {
  std::string label;
  std::string page;
  std::string command;
  std::vector<std::string> paths;
  std::optional<std::string> url;
  std::optional<std::string> refusal;  // nothing: admitted
};

// Calls are judged along two routes. A "plugin:" command needs a capability that covers the label
// from this page and grants the command, then paths and URL have to fit the scope; the refusal
// text tells which step failed. An application command needs no covered label, just a page of the
// application's origin and, for file commands, paths within the scope: "my-new-window" may call
// ft_send_file but not plugin:event|emit.
TEST(WindowPermissions, AdmissionTable) {
  const auto permissions = app_permissions();
  // The denied folder. A path is normalised before it is matched, so "logs/../EBWebView" ends up
  // inside it, but the refusal quotes the path as the page wrote it. For a call with two paths,
  // such as copy_file, one denied path is enough.
  const std::string web_view_data = std::string(kLocalData) + "/EBWebView";
  const std::vector<AdmissionCase> cases = {
      // The main window moves and resizes windows, creates web view windows and reads files anywhere.
      {"main", std::string(kPage), "plugin:window|set_position", {}, {}, {}},
      {"main", std::string(kPage), "plugin:window|set_size", {}, {}, {}},
      {"main", std::string(kPage), "plugin:webview|create_webview_window", {}, {}, {}},
      {"main", std::string(kPage), "plugin:fs|read_file", {"/etc/hosts"}, {}, {}},
      {"main",
       std::string(kPage),
       "plugin:fs|write_text_file",
       {std::string(kLocalData) + "/drawing-data.json"},
       {},
       {}},
      {"main", std::string(kPage), "plugin:fs|read", {}, {}, {}},
      // The web view's own data folder stays denied although "**" covers it, however the path is spelt.
      {"main",
       std::string(kPage),
       "plugin:fs|read_file",
       {web_view_data + "/Default/Cookies"},
       {},
       "forbidden path: " + web_view_data + "/Default/Cookies"},
      {"main", std::string(kPage), "plugin:fs|read_dir", {web_view_data}, {}, "forbidden path: " + web_view_data},
      {"main",
       std::string(kPage),
       "plugin:fs|read_file",
       {std::string(kLocalData) + "/logs/../EBWebView/Local State"},
       {},
       "forbidden path: " + std::string(kLocalData) + "/logs/../EBWebView/Local State"},
      {"main",
       std::string(kPage),
       "plugin:fs|copy_file",
       {"/tmp/a", web_view_data + "/x"},
       {},
       "forbidden path: " + web_view_data + "/x"},
      {"main", std::string(kPage), "plugin:fs|read_file", {"relative/path"}, {}, "forbidden path: relative/path"},
      // HTTP: http and https addresses only.
      {"main", std::string(kPage), "plugin:http|fetch", {}, "https://api.test/v1", {}},
      {"main", std::string(kPage), "plugin:http|fetch", {}, "http://10.0.0.2:3000/", {}},
      {"main",
       std::string(kPage),
       "plugin:http|fetch",
       {},
       "file:///etc/passwd",
       "url not allowed on the configured scope: file:///etc/passwd"},
      {"main", std::string(kPage), "plugin:http|fetch", {}, {}, "url not allowed on the configured scope: "},
      {"main", std::string(kPage), "plugin:http|fetch_read_body", {}, {}, {}},
      // Nothing of the global shortcut plugin is granted.
      {"main",
       std::string(kPage),
       "plugin:global-shortcut|register",
       {},
       {},
       "command plugin:global-shortcut|register not allowed on window \"main\": not granted"},
      // Clipboard: text and images only.
      {"timer", std::string(kPage), "plugin:clipboard-manager|read_text", {}, {}, {}},
      {"timer", std::string(kPage), "plugin:clipboard-manager|write_image", {}, {}, {}},
      {"timer",
       std::string(kPage),
       "plugin:clipboard-manager|clear",
       {},
       {},
       "command plugin:clipboard-manager|clear not allowed on window \"timer\": not granted"},
      {"timer",
       std::string(kPage),
       "plugin:clipboard-manager|write_html",
       {},
       {},
       "command plugin:clipboard-manager|write_html not allowed on window \"timer\": not granted"},
      // The shell plugin opens, it does not start programs.
      {"main", std::string(kPage), "plugin:shell|open", {}, {}, {}},
      {"main",
       std::string(kPage),
       "plugin:shell|spawn",
       {},
       {},
       "command plugin:shell|spawn not allowed on window \"main\": not granted"},
      {"main",
       std::string(kPage),
       "plugin:shell|execute",
       {},
       {},
       "command plugin:shell|execute not allowed on window \"main\": not granted"},
      // Window changes beyond the granted ones.
      {"main",
       std::string(kPage),
       "plugin:window|set_shadow",
       {},
       {},
       "command plugin:window|set_shadow not allowed on window \"main\": not granted"},
      {"main",
       std::string(kPage),
       "plugin:window|set_resizable",
       {},
       {},
       "command plugin:window|set_resizable not allowed on window \"main\": not granted"},
      {"main",
       std::string(kPage),
       "plugin:window|set_min_size",
       {},
       {},
       "command plugin:window|set_min_size not allowed on window \"main\": not granted"},
      {"main",
       std::string(kPage),
       "plugin:window|set_content_protected",
       {},
       {},
       "command plugin:window|set_content_protected not allowed on window \"main\": not granted"},
      {"main", std::string(kPage), "plugin:window|set_skip_taskbar", {}, {}, {}},
      {"main", std::string(kPage), "plugin:window|set_ignore_cursor_events", {}, {}, {}},
      // Covered labels, and the unused "circle-menu".
      {"input-blocker-0", std::string(kPage), "plugin:event|emit", {}, {}, {}},
      {"input-blocker-", std::string(kPage), "plugin:event|listen", {}, {}, {}},
      {"circle-menu", std::string(kPage), "plugin:event|emit", {}, {}, {}},
      {"circleMenu",
       "tovanta://localhost/src/orvel/ui/circleMenu.html?x=1",
       "plugin:window|start_dragging",
       {},
       {},
       {}},
      {"student-overlay", "tovanta://localhost/studentOverlay.html", "plugin:event|emit_to", {}, {}, {}},
      // Any other label gets no framework or plugin command, not even events.
      {"my-new-window",
       std::string(kPage),
       "plugin:event|emit",
       {},
       {},
       "command plugin:event|emit not allowed on window \"my-new-window\": no capability covers it from this page"},
      {"input-blocker",
       std::string(kPage),
       "plugin:event|emit",
       {},
       {},
       "command plugin:event|emit not allowed on window \"input-blocker\": no capability covers it from this page"},
      {"Main",
       std::string(kPage),
       "plugin:event|emit",
       {},
       {},
       "command plugin:event|emit not allowed on window \"Main\": no capability covers it from this page"},
      // Remote pages get no framework or plugin command.
      {"main",
       "https://evil.test/",
       "plugin:event|emit",
       {},
       {},
       "command plugin:event|emit not allowed on window \"main\": no capability covers it from this page"},
      {"main",
       "http://orvel.localhost/index.html",
       "plugin:event|emit",
       {},
       {},
       "command plugin:event|emit not allowed on window \"main\": no capability covers it from this page"},
      // Malformed framework command names.
      {"main", std::string(kPage), "plugin:event", {}, {}, "command plugin:event not found"},
      {"main", std::string(kPage), "plugin:|emit", {}, {}, "command plugin:|emit not found"},
      // The application's own commands: admitted for the application's pages in any of its windows ...
      {"main", std::string(kPage), "window_minimize", {}, {}, {}},
      {"my-new-window", "TOVANTA://LOCALHOST/x", "ft_send_file", {}, {}, {}},
      {"main", "tovanta://localhost", "get_app_info", {}, {}, {}},
      // ... and refused for a page of any other origin.
      {"main",
       "https://evil.test/login",
       "write_text_file",
       {},
       {},
       "command write_text_file not allowed: the page origin https://evil.test is not the application's origin"},
      {"browser-tab-1",
       "https://localhost/",
       "window_minimize",
       {},
       {},
       "command window_minimize not allowed: the page origin https://localhost is not the application's origin"},
      {"main",
       "tovanta://localhost.evil.test/",
       "window_minimize",
       {},
       {},
       "command window_minimize not allowed: the page origin tovanta://localhost.evil.test is not the "
       "application's origin"},
      {"main",
       "tovanta://localhost:8080/",
       "window_minimize",
       {},
       {},
       "command window_minimize not allowed: the page origin tovanta://localhost:8080 is not the application's "
       "origin"},
      {"main",
       "tovanta://evil@localhost/",
       "window_minimize",
       {},
       {},
       "command window_minimize not allowed: the page origin (none) is not the application's origin"},
      {"main",
       "null",
       "window_minimize",
       {},
       {},
       "command window_minimize not allowed: the page origin (none) is not the application's origin"},
      {"main",
       "",
       "window_minimize",
       {},
       {},
       "command window_minimize not allowed: the page origin (none) is not the application's origin"},
  };
  for (const auto& c : cases) {
    const CommandCall call{c.command, c.paths, c.url};
    const auto admitted = permissions.admit(c.label, c.page, call);
    const std::string where = c.label + " " + c.page + " " + c.command;
    if (c.refusal) {
      ASSERT_FALSE(admitted) << where;
      EXPECT_EQ(admitted.error(), *c.refusal) << where;
    } else {
      // The message after << is built only when the expectation fails, so error() is not touched
      // for an admitted call.
      EXPECT_TRUE(admitted) << where << ": " << admitted.error();
    }
  }
}

TEST(WindowPermissions, DenyEntriesWinOverAllowsOfAnyCapability) {
  // Covers windows of whatever label and allows everything the test asks about; the narrow
  // capability below adds denials for "timer" alone. The main window therefore shows the allow
  // without the deny, and the timer window the two together.
  Capability broad;
  broad.windows = {"*"};
  broad.permissions = {"core:event:default", "fs:allow-read-file", "http:default"};
  broad.fs_allow = {"**"};
  broad.http_allow = {"https://**"};
  Capability narrow;
  narrow.windows = {"timer"};
  // Denies one command out of a granted set, so listen stays open for the timer window while emit
  // closes.
  narrow.permissions = {"core:event:deny-emit"};
  narrow.fs_deny = {"$APPCONFIG/secret/**"};
  narrow.http_deny = {"https://blocked.test/**"};
  const auto permissions =
      WindowPermissions::create(CapabilitySet{{broad, narrow}}, shell_page_origin(), {{"$APPCONFIG", "/cfg/"}});
  ASSERT_TRUE(permissions);

  // Reduces a call to admitted or not, with the page fixed to kPage, so that label, command, paths
  // and URL are what varies.
  const auto admit = [&](std::string_view label, std::string_view command, std::vector<std::string> paths = {},
                         std::optional<std::string> url = {}) {
    return permissions->admit(label, kPage, CommandCall{command, std::move(paths), std::move(url)}).has_value();
  };
  EXPECT_TRUE(admit("main", "plugin:event|emit"));
  EXPECT_FALSE(admit("timer", "plugin:event|emit"));
  EXPECT_TRUE(admit("timer", "plugin:event|listen"));
  EXPECT_TRUE(admit("main", "plugin:fs|read_file", {"/cfg/secret/key"}));
  EXPECT_FALSE(admit("timer", "plugin:fs|read_file", {"/cfg/secret/key"}));
  // The denied pattern covers the folder itself, not just its content, while "/cfg/secrets" merely
  // shares the first letters and stays readable.
  EXPECT_FALSE(admit("timer", "plugin:fs|read_file", {"/cfg/secret"}));
  EXPECT_TRUE(admit("timer", "plugin:fs|read_file", {"/cfg/secrets"}));
  EXPECT_FALSE(admit("timer", "plugin:http|fetch", {}, "https://blocked.test/a"));
  EXPECT_TRUE(admit("timer", "plugin:http|fetch", {}, "https://fine.test/a"));
}

// The scope on a real folder tree: links are followed before matching, /proc is out, and a folder holding the
// denied one cannot be moved or removed; the application's own file commands pass the same scope.
TEST(WindowPermissions, ResolvedScopeTable) {
  const fakes::TempDir home;
  const auto root = home.root().string();
  // HOME points into a temporary folder, so app_scope_folders() places the scope on files that
  // exist and links can be followed.
  const fakes::FakeEnvironment env{{"HOME", root}};
  const auto permissions =
      WindowPermissions::create(app_capability_set(), shell_page_origin(), app_scope_folders(env, "com.halvorn.app"));
  ASSERT_TRUE(permissions);
  const std::string local = root + "/.local/share/com.halvorn.app";
  const std::string data = root + "/.config/com.halvorn.app";
  const std::string denied = local + "/EBWebView";
  fakes::write_text(denied + "/Default/Cookies", "secret");
  // Written before the links are made: it brings the data folder into being, without which no link
  // could be created in it.
  fakes::write_text(data + "/notes.json", "{}");
  std::filesystem::create_directory_symlink(denied, data + "/link-dir");
  std::filesystem::create_symlink(denied + "/Default/Cookies", data + "/link-file");
  // Its target does not exist yet. Writing through the link would create that file inside the
  // denied folder, so the missing target must not let the path pass as an ordinary new file.
  std::filesystem::create_symlink(denied + "/Default/New", data + "/dangling");
  // Read as text, "up/.." is the data folder; followed as a link it is the parent of Default,
  // which is the denied folder. The link has to be resolved before ".." is applied.
  std::filesystem::create_directory_symlink(denied + "/Default", data + "/up");
  // On Linux /proc/self/root leads to the process's root folder, so root-link followed by a full
  // path reaches that same file. The row for notes.json is refused although the file itself is
  // allowed, because the way there goes through /proc.
  std::filesystem::create_directory_symlink("/proc/self/root", data + "/root-link");

  struct Case {
    std::string command;
    std::vector<std::string> paths;
    bool admitted;
  };
  // Listing the folder that holds the denied one is admitted, but renaming or removing it is not,
  // as that would carry the denied content along or delete it; see the rows for local and for
  // "/.local". For a call with two paths both count, so copying an allowed file into link-dir
  // fails. Rows are judged, not carried out, so notes.json is still there after its remove row.
  const std::vector<Case> cases = {
      {"plugin:fs|read_file", {data + "/notes.json"}, true},
      {"plugin:fs|write_text_file", {data + "/new.json"}, true},
      {"plugin:fs|read_file", {data + "/link-dir/Default/Cookies"}, false},
      {"plugin:fs|read_file", {data + "/link-file"}, false},
      {"plugin:fs|write_text_file", {data + "/dangling"}, false},
      {"plugin:fs|read_dir", {data + "/up/.."}, false},
      {"plugin:fs|read_file", {"/proc/self/root" + denied + "/Default/Cookies"}, false},
      {"plugin:fs|read_file", {"/proc/self/environ"}, false},
      {"plugin:fs|read_file", {data + "/root-link" + data + "/notes.json"}, false},
      {"plugin:fs|rename", {local, root + "/moved"}, false},
      {"plugin:fs|remove", {root + "/.local"}, false},
      {"plugin:fs|remove", {data + "/notes.json"}, true},
      {"plugin:fs|read_dir", {local}, true},
      {"write_text_file", {data + "/link-dir/Default/Cookies"}, false},
      {"read_text_file", {denied + "/Default/Cookies"}, false},
      {"copy_file", {data + "/notes.json", data + "/link-dir/x"}, false},
      {"rename_path", {local, root + "/moved"}, false},
      {"remove_dir", {local}, false},
      {"file_exists", {"/proc/self/root" + denied}, false},
      {"read_text_file", {data + "/notes.json"}, true},
      {"rename_path", {data + "/notes.json", data + "/old.json"}, true},
      // The commands of logging, diagnostics and file transfer that take a page's path pass the same scope.
      {"logging_configure_file", {denied + "/Default/log.txt"}, false},
      {"logging_export_to_file", {data + "/link-dir/export.json"}, false},
      {"logging_save_debug_report", {"/proc/self/root" + denied + "/report.json"}, false},
      {"ft_receive_stream_open", {data + "/dangling"}, false},
      {"ft_receive_stream_discard", {denied + "/Default/Cookies"}, false},
      {"ft_write_unique_receive_file_raw", {data + "/up/x.bin"}, false},
      {"calculate_file_checksum", {data + "/link-file"}, false},
      {"ft_read_file_chunk", {denied + "/Default/Cookies"}, false},
      {"ft_native_rtc_create_sender_session", {data + "/link-file"}, false},
      {"logging_export_to_file", {data + "/export.json"}, true},
      {"ft_read_file_chunk", {data + "/notes.json"}, true},
  };
  for (const auto& c : cases) {
    const auto admitted = permissions->admit("main", kPage, CommandCall{c.command, c.paths, {}});
    // The message reads paths[0], so a row needs at least one path.
    EXPECT_EQ(admitted.has_value(), c.admitted) << c.command << " " << c.paths[0];
    // error() may be read only if the call was refused; a wrongly admitted one has already been
    // reported above. The prefix shows that the path caused the refusal and not a missing grant or
    // a foreign origin.
    if (!c.admitted && !admitted) {
      EXPECT_TRUE(admitted.error().starts_with("forbidden path: ")) << admitted.error();
    }
  }
}

TEST(WindowPermissions, ScopeFoldersFollowTheXdgFolders) {
  // An XDG variable counts if it holds an absolute path, as the XDG specification demands: "/data"
  // is taken, "relative" is ignored in favour of .config below the home folder.
  const fakes::FakeEnvironment env{{"HOME", "/home/t"}, {"XDG_DATA_HOME", "/data"}, {"XDG_CONFIG_HOME", "relative"}};
  const auto folders = app_scope_folders(env, "com.halvorn.app");
  // $APPCONFIG and $APPDATA name one folder, and $APPLOG lies below the local data, so it moves
  // along with XDG_DATA_HOME.
  EXPECT_EQ(folders, (ScopeFolders{{"$APPCACHE", "/home/t/.cache/com.halvorn.app"},
                                   {"$APPCONFIG", "/home/t/.config/com.halvorn.app"},
                                   {"$APPDATA", "/home/t/.config/com.halvorn.app"},
                                   {"$APPLOCALDATA", "/data/com.halvorn.app"},
                                   {"$APPLOG", "/data/com.halvorn.app/logs"}}));
  // Without HOME and the XDG variables there is no base to build on, and the result is empty
  // rather than a set of relative paths.
  EXPECT_TRUE(app_scope_folders(fakes::FakeEnvironment{}, "com.halvorn.app").empty());
}

}  // namespace
}  // namespace tovanta::config
