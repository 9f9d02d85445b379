#pragma once
// Where the telemetry files live: a "Halvorn" folder under the user's local data folder, or, when there is none,
// directly in a temporary folder private to the user under a "halvorn-" prefixed name.

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/environment.h"

namespace tovanta::monitoring {

struct MonitoringFolders {
  // $XDG_DATA_HOME, else ~/.local/share; absent when neither is known.
  std::optional<std::filesystem::path> local_data;
  // $XDG_RUNTIME_DIR when set, else "tovanta-<uid>" in $TMPDIR or /tmp, created 0700 and checked to be the user's.
  std::filesystem::path temp;
  bool temp_is_shared_parent = false;  // the second form: its ownership is checked before use
};

MonitoringFolders monitoring_folders_from(const platform::Environment& environment);

std::filesystem::path monitoring_consent_path(const MonitoringFolders& folders);
std::filesystem::path monitoring_device_id_path(const MonitoringFolders& folders);
std::filesystem::path pending_fatal_report_path(const MonitoringFolders& folders);

// Creates the folder of `file` with its missing parents (new folders 0700). In the shared temporary folder the
// private folder must be a real folder owned by this user with no access for others.
Status ensure_parent_folder(const MonitoringFolders& folders, const std::filesystem::path& file);

// Writes through "<file>.tmp", flushed to disk and renamed over `file`; mode 0600.
Status write_file_replacing(const std::filesystem::path& file, std::string_view content);

// The whole file; nothing when it cannot be read.
std::optional<std::string> read_small_file(const std::filesystem::path& file);

}  // namespace tovanta::monitoring
