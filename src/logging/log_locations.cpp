/*
 * Works out where the application keeps its logs and, on request, creates that folder. The first
 * function only computes the path from the environment; the second calls it, creates the folders
 * and puts its own prefix on either failure.
 */
#include "logging/log_locations.h"

#include <system_error>

#include "core/text.h"

namespace tovanta::logging {

Result<std::filesystem::path> app_log_dir(const platform::Environment& environment, std::string_view app_identifier) {
  // The XDG rule: a relative XDG_DATA_HOME is invalid and ignored.
  std::filesystem::path data_home;
  // An empty XDG_DATA_HOME is not absolute either, so it too falls through to HOME.
  if (auto xdg = environment.get("XDG_DATA_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) {
    data_home = *xdg;
  } else if (auto home = environment.get("HOME"); home && !home->empty()) {
    // An empty HOME counts as unset. With HOME=/home/u the result is /home/u/.local/share, then
    // the identifier, then logs.
    data_home = std::filesystem::path(*home) / ".local" / "share";
  } else {
    return fail("unknown path: neither XDG_DATA_HOME nor HOME is set");
  }
  return data_home / app_identifier / "logs";
}

Result<std::filesystem::path> ensure_app_log_dir(const platform::Environment& environment,
                                                 std::string_view app_identifier) {
  auto dir = app_log_dir(environment, app_identifier);
  if (!dir) return fail("Failed to get log directory: " + dir.error());
  std::error_code error;
  std::filesystem::create_directories(*dir, error);
  // The error code decides, not the return value of create_directories, which is false also when
  // the folder already exists.
  if (error) return fail("Failed to create log directory: " + text::os_error_text(error.value()));
  return dir;
}

}  // namespace tovanta::logging
