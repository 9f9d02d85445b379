/*
 * Decides whether a page in a given window may run a command. At creation each capability becomes
 * an entry with resolved permissions and expanded folder patterns. A plugin command then has to
 * pass the window, deny and grant checks of the entries that cover it, while an application
 * command is judged by the page's origin. Calls subject to the file scope end in admit_paths,
 * which resolves each path before matching it.
 */
#include "config/window_permissions.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "config/glob.h"
#include "config/scope_path.h"

namespace tovanta::config {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// "$APPDATA/**" with "$APPDATA" -> "/home/u/.config/com.halvorn.app" becomes "/home/u/.config/com.halvorn.app/**".
std::string expand(const std::string& pattern, const ScopeFolders& folders) {
  for (const auto& [variable, folder] : folders) {
    // Paths are matched once their links are followed, so the folders are spelt that way too.
    std::string base = resolve_scope_path(folder).value_or(folder);
    while (base.size() > 1 && base.ends_with('/')) base.pop_back();
    // The variable must be the whole pattern or be followed by a slash, so "$APPDATA" does not
    // take hold of "$APPDATAX/a".
    if (pattern == variable) return base;
    if (pattern.starts_with(variable) && pattern[variable.size()] == '/') return base + pattern.substr(variable.size());
  }
  // A pattern whose variable has no folder keeps its "$" and matches nothing, since resolved paths
  // start with "/".
  return pattern;
}

std::vector<std::string> expand_all(const std::vector<std::string>& patterns, const ScopeFolders& folders) {
  std::vector<std::string> out;
  for (const auto& pattern : patterns) out.push_back(expand(pattern, folders));
  return out;
}

bool any_matches(const std::vector<std::string>& patterns, std::string_view text) {
  return std::ranges::any_of(patterns, [&](const std::string& p) { return match_path(p, text); });
}

bool contains(const CommandsByPlugin& commands, const std::string& plugin, const std::string& command) {
  auto it = commands.find(plugin);
  return it != commands.end() && it->second.contains(command);
}

// The fixed folder a deny pattern starts with: "/d/EBWebView/**" gives "/d/EBWebView".
std::string literal_folder(const std::string& pattern) {
  std::string literal = pattern.substr(0, pattern.find_first_of("*?[{"));
  if (literal.size() < pattern.size()) literal.erase(literal.rfind('/') == std::string::npos ? 0 : literal.rfind('/'));
  while (literal.size() > 1 && literal.ends_with('/')) literal.pop_back();
  return literal;
}

// Commands that take the named path away with everything beneath it.
bool moves_or_removes(std::string_view command) {
  return command == "plugin:fs|rename" || command == "plugin:fs|remove" || command == "rename_path" ||
         command == "remove_dir";
}

// The application's commands that name paths, which pass the same scope as the fs plugin's.
bool is_app_file_command(std::string_view command) {
  // An application command that takes paths has to be listed here, because admit lets any other
  // one from the application's origin through without looking at its paths.
  static constexpr std::string_view kCommands[] = {
      "write_binary_file", "read_binary_file", "write_text_file", "read_text_file", "truncate_text_file_if_exists",
      "append_text_file_if_exists", "rename_path", "copy_file", "remove_dir", "remove_file", "create_dir", "read_dir",
      "get_file_info", "file_exists",
      // paths that logging, diagnostics and file transfer take
      "logging_configure_file", "logging_export_to_file", "logging_save_debug_report", "ft_receive_stream_open",
      "ft_receive_stream_discard", "ft_write_unique_receive_file_raw", "calculate_file_checksum", "ft_read_file_chunk",
      "ft_read_encrypted_chunk", "ft_native_rtc_create_sender_session"};
  return std::ranges::find(kCommands, command) != std::end(kCommands);
}

}  // namespace

Result<WindowPermissions> WindowPermissions::create(const CapabilitySet& set, PageOrigin origin,
                                                    const ScopeFolders& folders) {
  WindowPermissions permissions;
  // Compared as plain text with the lower-cased result of origin_of, so the scheme and host given
  // here must be lower case.
  permissions.origin_ = origin.origin();
  for (const auto& capability : set.capabilities) {
    auto resolved = resolve_permissions(capability);
    // One unknown identifier fails the whole set instead of leaving out that permission.
    if (!resolved) return fail(resolved.error());
    permissions.entries_.push_back(Entry{
        .windows = capability.windows,
        .local_only = capability.local_only,
        .permissions = std::move(*resolved),
        .fs_allow = expand_all(capability.fs_allow, folders),
        .fs_deny = expand_all(capability.fs_deny, folders),
        .http_allow = capability.http_allow,
        .http_deny = capability.http_deny,
    });
  }
  return permissions;
}

Status WindowPermissions::admit(std::string_view label, std::string_view page, const CommandCall& call) const {
  const auto page_origin = origin_of(page);
  // A page without a usable origin is treated as not local.
  const bool local = page_origin && *page_origin == origin_;
  if (!call.name.starts_with(kPluginPrefix)) {
    if (local) {
      if (!is_app_file_command(call.name)) return {};
      // Application commands are not tied to window labels, so the file scopes of all entries
      // apply together, whichever window calls.
      std::vector<const Entry*> all;
      for (const auto& entry : entries_) all.push_back(&entry);
      return admit_paths(all, call);
    }
    return fail(fmt::format("command {} not allowed: the page origin {} is not the application's origin", call.name,
                            page_origin.value_or("(none)")));
  }
  return admit_plugin_command(label, local, call);
}

Status WindowPermissions::admit_plugin_command(std::string_view label, bool local, const CommandCall& call) const {
  const auto body = call.name.substr(kPluginPrefix.size());
  const auto bar = body.find('|');
  // "plugin:fs|rename" has the body "fs|rename" and splits at index 2. Both sides must be
  // non-empty; a second bar would stay in the command name.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == body.size()) {
    return fail(fmt::format("command {} not found", call.name));
  }
  const std::string plugin(body.substr(0, bar));
  const std::string command(body.substr(bar + 1));

  std::vector<const Entry*> covering;
  for (const auto& entry : entries_) {
    // A page from elsewhere is covered only by entries that are not limited to local pages.
    if (entry.local_only && !local) continue;
    if (std::ranges::any_of(entry.windows, [&](const std::string& p) { return match_label(p, label); })) {
      covering.push_back(&entry);
    }
  }
  if (covering.empty()) {
    return fail(fmt::format("command {} not allowed on window \"{}\": no capability covers it from this page",
                            call.name, label));
  }

  bool allowed = false;
  // A denial in one covering entry outweighs a grant in another, so the loop cannot stop at the
  // first grant.
  for (const Entry* entry : covering) {
    if (contains(entry->permissions.denied, plugin, command)) {
      return fail(fmt::format("command {} not allowed on window \"{}\": denied", call.name, label));
    }
    allowed = allowed || contains(entry->permissions.allowed, plugin, command);
  }
  if (!allowed) return fail(fmt::format("command {} not allowed on window \"{}\": not granted", call.name, label));

  // A picture read from a path reads the file as the file-system plugin would, so it passes the same scope.
  if (plugin == "fs" || (plugin == "image" && command == "from_path")) {
    if (auto admitted = admit_paths(covering, call); !admitted) return admitted;
  }
  // Only "fetch" names an address; the other HTTP commands act on a request that fetch admitted.
  if (plugin == "http" && (call.url || command == "fetch")) {
    const std::string url = call.url.value_or("");
    // The scopes of the covering entries are pooled: one entry may allow the address while another
    // one's deny pattern still refuses it.
    const bool in_scope =
        std::ranges::any_of(covering, [&](const Entry* e) { return any_matches(e->http_allow, url); }) &&
        std::ranges::none_of(covering, [&](const Entry* e) { return any_matches(e->http_deny, url); });
    if (!in_scope) return fail(fmt::format("url not allowed on the configured scope: {}", url));
  }
  return {};
}

Status WindowPermissions::admit_paths(const std::vector<const Entry*>& covering, const CommandCall& call) {
  // Each path must pass by itself, so a rename with an allowed source and a forbidden target is
  // refused as a whole.
  for (const auto& raw : call.paths) {
    // Links are followed before matching, so a link in an allowed folder cannot stand in for a denied one.
    const auto path = resolve_scope_path(raw);
    const auto denies = [&](const Entry* e) {
      if (any_matches(e->fs_deny, *path)) return true;
      return moves_or_removes(call.name) && std::ranges::any_of(e->fs_deny, [&](const std::string& p) {
               const auto folder = literal_folder(p);
               return !folder.empty() && (*path == folder || holds(*path, folder));
             });
    };
    // The test of path has to come first, since the deny check dereferences it; a path that did
    // not resolve is refused without any matching.
    const bool in_scope =
        path && std::ranges::any_of(covering, [&](const Entry* e) { return any_matches(e->fs_allow, *path); }) &&
        std::ranges::none_of(covering, denies);
    if (!in_scope) return fail(fmt::format("forbidden path: {}", raw));
  }
  return {};
}

}  // namespace tovanta::config
