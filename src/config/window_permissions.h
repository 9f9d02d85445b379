#pragma once
// Admission of every IPC command before it is dispatched.
//
// Framework and plugin commands ("plugin:<name>|<command>") are admitted when the calling page is served from the
// application's origin, the window's label matches a capability's window pattern, the command is allowed there
// and not denied by any matching capability, and (for the file-system and HTTP plugins, and pictures read from a
// path) every path or address lies in the allowed scope and outside every denied entry. Paths are judged after
// their links are followed, /proc is never in scope, and a rename or removal of a folder holding a denied entry is
// refused. The application's own
// commands give file, process and script access, so they too are admitted only for pages of the application's
// origin; a page of any other origin (a visited web site in a child web view, say) gets no command at all. The
// application's own file commands pass the same path scope as the file-system plugin.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/capabilities.h"
#include "config/page_origin.h"
#include "core/result.h"

namespace tovanta::config {

// What the dispatcher knows of one call.
struct CommandCall {
  std::string_view name;  // "plugin:fs|read_file", or an application command such as "window_minimize"
  // file-system commands and "plugin:image|from_path": every path argument, resolved to an absolute path
  std::vector<std::string> paths;
  std::optional<std::string> url;  // HTTP commands: the request address
};

// The folders behind the scope variables "$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE" and "$APPLOG".
using ScopeFolders = std::map<std::string, std::string>;

class WindowPermissions {
 public:
  // Fails when a capability names an unknown permission.
  static Result<WindowPermissions> create(const CapabilitySet& set, PageOrigin origin, const ScopeFolders& folders);

  // `page` is the calling page's URL or origin. Returns the refusal text when the call is not admitted.
  Status admit(std::string_view label, std::string_view page, const CommandCall& call) const;

  const std::string& origin() const { return origin_; }

 private:
  struct Entry {
    std::vector<std::string> windows;
    bool local_only = true;
    ResolvedPermissions permissions;
    std::vector<std::string> fs_allow;
    std::vector<std::string> fs_deny;
    std::vector<std::string> http_allow;
    std::vector<std::string> http_deny;
  };

  Status admit_plugin_command(std::string_view label, bool local, const CommandCall& call) const;
  static Status admit_paths(const std::vector<const Entry*>& covering, const CommandCall& call);

  std::string origin_;
  std::vector<Entry> entries_;
};

}  // namespace tovanta::config
