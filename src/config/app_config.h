#pragma once
// The built-in configuration: the constant description of the application that the shell needs before the first
// window exists. Nothing in it is read from disk or changed at run time.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/page_origin.h"
#include "config/service_endpoints.h"
#include "config/service_hosts.h"

namespace tovanta::config {

struct PackageInfo {
  std::string product_name;
  std::string version;
  std::vector<std::string> authors;
  std::string description;
  std::string executable_name;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

enum class Theme { system, light, dark };
enum class TitleBarStyle { standard, transparent, overlay };
enum class ScrollBarStyle { standard, fluent_overlay };

// One window that the shell creates at start-up. Optional settings left empty take the shell's default.
struct WindowDefinition {
  std::string label;
  std::string page;  // relative to the embedded root
  std::string title;
  LogicalSize size;
  std::optional<LogicalSize> min_size;
  std::optional<LogicalSize> max_size;
  std::optional<double> x;
  std::optional<double> y;
  bool create = true;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  // A topmost tool window that no window manager moves, decorates or covers (override-redirect on X11).
  bool override_redirect = false;
  // A window that only takes pointer input and draws nothing: where the platform has such windows (X11 input-only),
  // it stands in for the page on screen, which then is never shown; elsewhere the window shows as defined.
  bool input_only = false;
  // The whole window's opacity, 0 to 1; empty: opaque.
  std::optional<double> opacity;
  bool shadow = true;
  bool drag_drop_enabled = true;
  std::optional<bool> devtools;  // empty: the shell's default
  bool zoom_hotkeys_enabled = false;
  bool incognito = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;  // the Windows web view serves pages over plain http
  bool allow_link_preview = true;
  bool general_autofill_enabled = true;
  bool javascript_disabled = false;
  Theme theme = Theme::system;
  TitleBarStyle title_bar_style = TitleBarStyle::standard;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::standard;
  std::optional<std::string> background_color;
  std::optional<std::string> window_effects;
  std::optional<std::string> user_agent;
  std::optional<std::string> additional_browser_args;
  std::optional<std::string> data_directory;
  std::optional<std::string> proxy_url;
  std::optional<std::string> parent;
};

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

struct SecurityPolicy {
  std::vector<CspDirective> csp;   // in the order they are sent
  bool isolation_pattern = false;  // IPC runs directly between page and shell

  // The Content-Security-Policy header value: "name source ...; name source ...;".
  std::string header_value() const;
};

struct BuildSettings {
  std::string frontend_dist;  // the built web interface, embedded whole
  std::string dev_url;        // where development builds load the pages from
};

struct BundleSettings {
  std::vector<std::string> icons;
  int windows_icon_resource = 0;  // the icon group of the Windows executable
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  // Base64 of a minisign public-key file; verifies update signatures. Public data, not a secret.
  std::string pubkey;
  std::string windows_install_mode;
};

struct PluginSettings {
  bool shell_open = false;
  UpdaterSettings updater;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowDefinition> windows;
  SecurityPolicy security;
  BuildSettings build;
  BundleSettings bundle;
  PluginSettings plugins;

  const WindowDefinition* window(std::string_view label) const;
};

// The content security policy of every page, its self-references pointing at `origin`; the classroom service,
// account and school-information sources are those of `endpoints` (the built-in hosts' when not given).
SecurityPolicy security_policy(const PageOrigin& origin, const ServiceHosts& hosts = kServiceHosts);
SecurityPolicy security_policy(const PageOrigin& origin, const ServiceHosts& hosts, const ServiceEndpoints& endpoints);

AppConfig app_config(const PageOrigin& origin = shell_page_origin(),
                     const ServiceEndpoints& endpoints = built_in_service_endpoints());
PackageInfo package_info();

}  // namespace tovanta::config
