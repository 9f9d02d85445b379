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
  // $XDG_RUNTIME_DIR when set, else "tovanta-<uid>" in $TMPDIR or /tmp (a private folder, checked before use).
  std::filesystem::path temp;
};

MonitoringFolders monitoring_folders_from(const platform::Environment& environment);

std::filesystem::path monitoring_consent_path(const MonitoringFolders& folders);
std::filesystem::path monitoring_device_id_path(const MonitoringFolders& folders);
std::filesystem::path pending_fatal_report_path(const MonitoringFolders& folders);

// The folder of `file` as a private folder (ensure_private_folder): made 0700 with its missing parents, or refused
// when it is there but not the user's alone.
Status ensure_parent_folder(const std::filesystem::path& file);

// Writes through "<file>.tmp", flushed to disk and renamed over `file`, then the folder flushed; mode 0600.
Status write_file_replacing(const std::filesystem::path& file, std::string_view content);

// The whole file; nothing when it cannot be read.
std::optional<std::string> read_small_file(const std::filesystem::path& file);

}  // namespace tovanta::monitoring
