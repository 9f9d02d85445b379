/*
 * Builds the constant description of the application from literals: its two start-up windows, the
 * content security policy, and the bundle, updater and package settings. app_config assembles them
 * into a fresh value on each call, so callers share no state. The page origin goes only into the
 * policy, while the service endpoints feed both the policy and the updater's address.
 */
#include "config/app_config.h"

#include <fmt/format.h>

namespace tovanta::config {

namespace {

// The literals join without a separator into one Base64 string. An update signed with a different
// key fails verification, so this changes only together with the signing key.
constexpr std::string_view kUpdaterPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRkY4MTRGQzI0OURGNjNGQwpSV1Q4WTk5SndrK0IvN3RBN0R6SDV4SXduUVlY"
    "OUljd0UyS0o1Z3UrL3lnZ090YU1MQnFEVEdDLwo=";

std::string wss(std::string_view host) { return fmt::format("wss://{}", host); }

WindowDefinition main_window() {
  WindowDefinition w;
  w.label = "main";
  w.page = "index.html";
  w.title = "Tovanta";
  w.size = {1280, 862};
  w.min_size = LogicalSize{800, 600};
  w.center = true;
  w.resizable = true;
  w.transparent = true;
  w.visible = true;
  w.decorations = false;
  w.always_on_top = false;
  w.skip_taskbar = false;
  w.shadow = true;
  w.drag_drop_enabled = true;
  w.devtools = true;
  return w;
}

WindowDefinition student_overlay_window() {
  WindowDefinition w;
  w.label = "student-overlay";
  w.page = "studentOverlay.html";
  w.title = "Orvel App";
  w.size = {400, 120};
  w.center = false;
  w.resizable = false;
  w.transparent = true;
  w.visible = false;
  w.decorations = false;
  w.always_on_top = true;
  w.skip_taskbar = true;
  w.shadow = false;
  w.drag_drop_enabled = false;
  return w;
}

}  // namespace

// Puts a space before every directive but the first and closes each with ";", so {"img-src",
// {"'self'", "data:"}} becomes "img-src 'self' data:;". An empty policy gives an empty string.
std::string SecurityPolicy::header_value() const {
  std::string out;
  for (const auto& directive : csp) {
    if (!out.empty()) out += ' ';
    out += directive.name;
    for (const auto& source : directive.sources) out += ' ' + source;
    out += ';';
  }
  return out;
}

SecurityPolicy security_policy(const PageOrigin& origin, const ServiceHosts& hosts) {
  return security_policy(origin, hosts, built_in_service_endpoints(hosts));
}

// Only the setup socket is taken from `hosts`; the other service addresses come from `endpoints`.
// Kinds of content without a directive of their own, scripts among them, fall back to default-src.
SecurityPolicy security_policy(const PageOrigin& origin, const ServiceHosts& hosts, const ServiceEndpoints& endpoints) {
  SecurityPolicy policy;
  policy.csp = {
      {"default-src", {"'self'", "'unsafe-inline'", "data:", "blob:"}},
      {"connect-src",
       {"'self'", origin.ipc_endpoint(), endpoints.service, endpoints.school_info, endpoints.account, endpoints.release,
        endpoints.service_socket(), wss(hosts.setup), endpoints.release_socket(), "ws://localhost:*",
        "ws://127.0.0.1:*"}},
      {"img-src", {"'self'", "data:", "blob:", "https:"}},
      {"font-src", {"'self'", "data:"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"media-src", {"'self'", "blob:", "data:"}},
  };
  return policy;
}

// The pointer refers into `windows`, so it ends with this config or with a change to that vector.
// Null when no label matches exactly.
const WindowDefinition* AppConfig::window(std::string_view label) const {
  for (const auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

AppConfig app_config(const PageOrigin& origin, const ServiceEndpoints& endpoints) {
  AppConfig config;
  config.product_name = "Tovanta";
  config.version = "0.7.0";
  config.identifier = "com.halvorn.app";
  config.windows = {main_window(), student_overlay_window()};
  config.security = security_policy(origin, kServiceHosts, endpoints);
  config.build = {.frontend_dist = "../dist", .dev_url = "http://localhost:5173"};
  config.bundle = {
      .icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"},
      .windows_icon_resource = 32512,
  };
  // The updater path is appended as it stands, so the service address has to come without a
  // trailing slash.
  config.plugins = {
      .shell_open = true,
      .updater =
          {
              .endpoints = {endpoints.service + "/releases/current/latest.json"},
              .pubkey = std::string(kUpdaterPubkey),
              .windows_install_mode = "quiet",
          },
  };
  return config;
}

// Name and version are literals here as well as in app_config; a release has to change both
// places.
PackageInfo package_info() {
  return PackageInfo{
      .product_name = "Tovanta",
      .version = "0.7.0",
      .authors = {"Pernwick"},
      .description = "Tovanta Desktop Application",
      .executable_name = "Tovanta",
  };
}

}  // namespace tovanta::config
