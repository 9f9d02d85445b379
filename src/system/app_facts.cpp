/*
 * Builds the JSON facts about application, machine and folders, and answers folder lookups by
 * name. Both folder routes meet in resolve_folder: app_paths_json walks a fixed list of kinds,
 * while path_by_name first turns a name into a kind. User folders come from the folder source,
 * application folders from the shell's scope table, and the resource folder from the executable's
 * path. Nothing is cached, so each call asks the sources again.
 */
#include "system/app_facts.h"

#include <array>
#include <utility>

#include "config/scope_folders.h"
#include "core/text.h"

namespace tovanta::system {
namespace {

std::string lossy(const std::filesystem::path& path) { return text::utf8_lossy(path.string()); }

OrderedJson path_or_null(const std::optional<std::filesystem::path>& path) {
  return path ? OrderedJson(lossy(*path)) : OrderedJson(nullptr);
}

// The application folders as the shell resolves them for its file-system scope.
std::optional<std::filesystem::path> app_folder(const AppFactsSources& sources, const std::string& variable) {
  // The dollar sign is part of the key, so "$APPDATA" is found and "APPDATA" is not.
  const auto folders = config::app_scope_folders(*sources.environment, sources.identifier);
  if (auto it = folders.find(variable); it != folders.end()) return std::filesystem::path(it->second);
  return std::nullopt;
}

}  // namespace

OrderedJson app_info_json(const AppFactsSources& sources) {
  OrderedJson out = OrderedJson::object();
  // An empty name or version is replaced here, so the interface does not receive an empty text for
  // either.
  out["name"] = sources.product_name.empty() ? std::string("Tovanta") : sources.product_name;
  out["version"] = sources.version.empty() ? std::string("0.0.0") : sources.version;
  out["orvel_version"] = kShellVersion;
  out["debug"] = false;
  return out;
}

OrderedJson system_info_json(const AppFactsSources& sources) {
  OrderedJson out = OrderedJson::object();
  out["os"] = platform::build_target_platform();
  out["os_version"] = sources.system->os_version();
  out["arch"] = platform::build_target_arch();
  // The two fallbacks differ in case, "unknown" for the host and "Unknown" for the user; code that
  // compares them must keep that.
  out["hostname"] = sources.system->host_name().value_or("unknown");
  out["username"] = sources.system->user_name().value_or("Unknown");
  return out;
}

OrderedJson app_paths_json(const AppFactsSources& sources) {
  // The array size must match the entries. One entry too few would leave a blank key with the
  // first enumerator, temp, and add an empty-named field to the output.
  static constexpr std::array<std::pair<std::string_view, FolderKind>, 10> kFields = {{
      {"app_config_dir", FolderKind::app_config},
      {"app_data_dir", FolderKind::app_data},
      {"app_local_data_dir", FolderKind::app_local_data},
      {"app_cache_dir", FolderKind::app_cache},
      {"app_log_dir", FolderKind::app_log},
      {"resource_dir", FolderKind::resource},
      {"home_dir", FolderKind::home},
      {"desktop_dir", FolderKind::desktop},
      {"document_dir", FolderKind::document},
      {"download_dir", FolderKind::download},
  }};
  OrderedJson out = OrderedJson::object();
  // A folder that cannot be determined still gets its key, with null as the value, so the set of
  // keys stays the same.
  for (const auto& [key, kind] : kFields) out[std::string(key)] = path_or_null(resolve_folder(sources, kind));
  out["temp_dir"] = lossy(sources.folders->temp());
  return out;
}

std::optional<FolderKind> folder_kind(std::string_view name) {
  // Several spellings share a kind: "documents" and "document" both give the document folder,
  // while "Documents" is unknown. If the size exceeded the entries, the blank leftover would make
  // an empty name resolve to temp.
  static constexpr std::array<std::pair<std::string_view, FolderKind>, 19> kNames = {{
      {"tmp", FolderKind::temp},
      {"temp", FolderKind::temp},
      {"home", FolderKind::home},
      {"desktop", FolderKind::desktop},
      {"document", FolderKind::document},
      {"documents", FolderKind::document},
      {"download", FolderKind::download},
      {"downloads", FolderKind::download},
      {"resource", FolderKind::resource},
      {"appData", FolderKind::app_data},
      {"app_data", FolderKind::app_data},
      {"appConfig", FolderKind::app_config},
      {"app_config", FolderKind::app_config},
      {"appLocalData", FolderKind::app_local_data},
      {"app_local_data", FolderKind::app_local_data},
      {"appCache", FolderKind::app_cache},
      {"app_cache", FolderKind::app_cache},
      {"appLog", FolderKind::app_log},
      {"app_log", FolderKind::app_log},
  }};
  for (const auto& [known, kind] : kNames) {
    if (known == name) return kind;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> resolve_folder(const AppFactsSources& sources, FolderKind kind) {
  // Without a default label, compilers that warn about unhandled enumerators can point out a new
  // FolderKind. The return after the switch serves values outside the enumeration.
  switch (kind) {
    case FolderKind::temp:
      return sources.folders->temp();
    case FolderKind::home:
      return sources.folders->home();
    case FolderKind::desktop:
      return sources.folders->desktop();
    case FolderKind::document:
      return sources.folders->documents();
    case FolderKind::download:
      return sources.folders->downloads();
    case FolderKind::resource: {
      // Resources sit beside the executable.
      auto executable = sources.system->executable_path();
      // An executable at "/opt/app/run" gives "/opt/app"; a bare "run" has no parent path and
      // counts as absent.
      if (!executable || !executable->has_parent_path()) return std::nullopt;
      return executable->parent_path();
    }
    case FolderKind::app_data:
      return app_folder(sources, "$APPDATA");
    case FolderKind::app_config:
      return app_folder(sources, "$APPCONFIG");
    case FolderKind::app_local_data:
      return app_folder(sources, "$APPLOCALDATA");
    case FolderKind::app_cache:
      return app_folder(sources, "$APPCACHE");
    case FolderKind::app_log:
      return app_folder(sources, "$APPLOG");
  }
  return std::nullopt;
}

// The two errors separate a name that is not in the table from a known name whose folder could not
// be found. Both repeat the name as the caller wrote it.
Result<std::string> path_by_name(const AppFactsSources& sources, std::string_view name) {
  const auto kind = folder_kind(name);
  if (!kind) return fail("Unknown path type: " + std::string(name));
  auto path = resolve_folder(sources, *kind);
  if (!path) return fail("Failed to get path: " + std::string(name));
  return lossy(*path);
}

}  // namespace tovanta::system
