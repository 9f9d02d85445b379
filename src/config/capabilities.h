#pragma once
// The permission set of the application's windows: which framework and plugin commands ("plugin:<name>|<command>")
// each window may call, and the scopes that limit the file-system and HTTP plugins. The application's own commands
// are not listed here; window_permissions.h admits them by origin.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/result.h"

namespace tovanta::config {

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;   // label patterns
  std::vector<std::string> webviews;  // label patterns of child web views
  bool local_only = true;             // only pages served from the embedded asset table
  // Permission identifiers: "<plugin>:default", "<plugin>:allow-<command>", "<plugin>:deny-<command>" (commands
  // with "_" written "-"), and "core:default" for the framework's default sets. Framework plugins are written
  // "core:<plugin>:...".
  std::vector<std::string> permissions;
  std::vector<std::string> fs_allow;  // path patterns; "$APPDATA" and the other folder variables expand
  std::vector<std::string> fs_deny;
  std::vector<std::string> http_allow;  // URL patterns
  std::vector<std::string> http_deny;
};

struct CapabilitySet {
  std::vector<Capability> capabilities;
};

// Commands by plugin name ("window", "fs", "clipboard-manager", ...).
using CommandsByPlugin = std::map<std::string, std::set<std::string>>;

struct ResolvedPermissions {
  CommandsByPlugin allowed;
  CommandsByPlugin denied;
};

// Expands a capability's permission identifiers through the plugins' permission manifests. Fails with
// "unknown permission: <identifier>" for an identifier that no manifest has.
Result<ResolvedPermissions> resolve_permissions(const Capability& capability);

// The application's permission set.
CapabilitySet app_capability_set();

}  // namespace tovanta::config
