/*
 * Chooses where the monitoring files live and reads and replaces them. The folders are worked out
 * once from the environment, and the path functions then derive each file from them, preferring
 * the user's data folder over the temporary one. Writers call ensure_parent_folder before
 * write_file_replacing, which does not create folders itself.
 */
#include "monitoring/paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/private_folder.h"
#include "core/text.h"

namespace tovanta::monitoring {

namespace fs = std::filesystem;

namespace {

constexpr const char* kVendorFolder = "Halvorn";

std::optional<fs::path> absolute_variable(const platform::Environment& environment, const std::string& name) {
  auto value = environment.get(name);
  // A relative value is treated as unset, since it would make the location depend on the working
  // directory.
  if (value && fs::path(*value).is_absolute()) return fs::path(*value);
  return std::nullopt;
}

fs::path in_data_or_temp(const MonitoringFolders& folders, const fs::path& relative, const std::string& fallback) {
  if (folders.local_data) return *folders.local_data / kVendorFolder / relative;
  // The temporary folder gets one flat file name per file, without the subfolders used under the
  // data folder.
  return folders.temp / fallback;
}

}  // namespace

MonitoringFolders monitoring_folders_from(const platform::Environment& environment) {
  MonitoringFolders folders;
  // XDG_DATA_HOME wins; otherwise its conventional default below HOME is used. With neither,
  // local_data stays empty and the path functions fall back to temp.
  if (auto data = absolute_variable(environment, "XDG_DATA_HOME")) {
    folders.local_data = *data;
  } else if (auto home = absolute_variable(environment, "HOME")) {
    folders.local_data = *home / ".local" / "share";
  }
  folders.temp = private_temp_path([&](const std::string& name) { return environment.get(name); });
  return folders;
}

fs::path monitoring_consent_path(const MonitoringFolders& folders) {
  return in_data_or_temp(folders, "orvel-tolvic-monitoring-consent", "halvorn-orvel-tolvic-monitoring-consent");
}

fs::path monitoring_device_id_path(const MonitoringFolders& folders) {
  return in_data_or_temp(folders, "orvel-tolvic-monitoring-device-id", "halvorn-orvel-tolvic-monitoring-device-id");
}

fs::path pending_fatal_report_path(const MonitoringFolders& folders) {
  return in_data_or_temp(folders, fs::path("monitoring") / "orvel-tolvic-pending-fatal.json",
                         "halvorn-orvel-tolvic-pending-fatal.json");
}

Status ensure_parent_folder(const fs::path& file) { return ensure_private_folder(file.parent_path()); }

// Writes a sibling file first and renames it over the target, so a reader sees either the old
// content or the complete new one. On failure the target is left as it was and the sibling is
// removed.
Status write_file_replacing(const fs::path& file, std::string_view content) {
  const fs::path temporary = fs::path(file.string() + ".tmp");
  // A leftover from an interrupted run is truncated and reused, while a symbolic link at that name
  // makes the open fail. The file is created readable and writable by its owner alone.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(text::os_error_text(errno));
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close and unlink can overwrite errno.
      const int error = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      return fail(text::os_error_text(error));
    }
    // A write may take fewer bytes than asked for; the loop continues from there.
    written += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a power loss could leave the final name on
  // an incomplete file.
  const int synced = ::fsync(fd) == 0 ? 0 : errno;
  const int closed = ::close(fd) == 0 ? 0 : errno;
  if (synced != 0 || closed != 0) {
    ::unlink(temporary.c_str());
    // If both calls failed, the sync error is reported, as it came first.
    return fail(text::os_error_text(synced != 0 ? synced : closed));
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return fail(text::os_error_text(error));
  }
  (void)sync_folder(file.parent_path());  // the file is replaced either way; this makes the rename durable
  return {};
}

// Nothing means that the file could not be opened or read to its end; an empty file gives an empty
// string instead.
std::optional<std::string> read_small_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace tovanta::monitoring
