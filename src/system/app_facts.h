#pragma once
// What the web interface learns about the application, the machine and the application's folders.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "platform/environment.h"
#include "platform/system_facts.h"
#include "platform/user_folders.h"

namespace tovanta::system {

// The version of the desktop web-view shell the application is built on.
inline constexpr std::string_view kShellVersion = "2.12.1";

struct AppFactsSources {
  std::shared_ptr<const platform::Environment> environment;
  std::shared_ptr<const platform::SystemFacts> system;
  std::shared_ptr<const platform::UserFolders> folders;
  std::string product_name;  // of the built-in configuration; may be empty
  std::string version;       // may be empty
  std::string identifier;    // names the application's folders
};

OrderedJson app_info_json(const AppFactsSources& sources);
OrderedJson system_info_json(const AppFactsSources& sources);
OrderedJson app_paths_json(const AppFactsSources& sources);

enum class FolderKind {
  temp,
  home,
  desktop,
  document,
  download,
  resource,
  app_data,
  app_config,
  app_local_data,
  app_cache,
  app_log
};

// The folder a get_path name stands for (case-sensitive); absent for an unknown name.
std::optional<FolderKind> folder_kind(std::string_view name);

// The folder's path; absent when it cannot be determined.
std::optional<std::filesystem::path> resolve_folder(const AppFactsSources& sources, FolderKind kind);

// get_path's answer: the path as text, "Unknown path type: {}" or "Failed to get path: {}".
Result<std::string> path_by_name(const AppFactsSources& sources, std::string_view name);

}  // namespace tovanta::system
