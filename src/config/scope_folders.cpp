/*
 * Maps the scope variables to folders of this application, taking each base from its XDG variable
 * or, failing that, from a default below HOME. A base that neither source gives leaves its keys
 * out of the map.
 */
#include "config/scope_folders.h"

#include <optional>
#include <string>

namespace tovanta::config {

namespace {

std::optional<std::string> base_folder(const platform::Environment& environment, const std::string& variable,
                                       std::string_view home_relative) {
  // A value that is empty or relative counts as unset: with XDG_CACHE_HOME "cache" and HOME
  // "/home/u" the base is "/home/u/.cache".
  if (auto value = environment.get(variable); value && value->starts_with('/')) return *value;
  if (auto home = environment.get("HOME"); home && home->starts_with('/')) return *home + std::string(home_relative);
  return std::nullopt;
}

}  // namespace

ScopeFolders app_scope_folders(const platform::Environment& environment, std::string_view identifier) {
  const std::string id(identifier);
  ScopeFolders folders;
  if (auto config = base_folder(environment, "XDG_CONFIG_HOME", "/.config")) {
    folders["$APPCONFIG"] = *config + "/" + id;
    folders["$APPDATA"] = *config + "/" + id;
  }
  if (auto data = base_folder(environment, "XDG_DATA_HOME", "/.local/share")) {
    folders["$APPLOCALDATA"] = *data + "/" + id;
    folders["$APPLOG"] = *data + "/" + id + "/logs";
  }
  if (auto cache = base_folder(environment, "XDG_CACHE_HOME", "/.cache")) folders["$APPCACHE"] = *cache + "/" + id;
  return folders;
}

}  // namespace tovanta::config
