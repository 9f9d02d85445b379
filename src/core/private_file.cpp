#include "core/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "core/private_folder.h"
#include "core/text.h"

namespace tovanta {

namespace fs = std::filesystem;

PrivateTempFile::~PrivateTempFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

Result<PrivateTempFile> create_private_sibling(const fs::path& target) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  // O_EXCL never opens what someone else put at the name; a clash (or a planted link) just takes another name.
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(random()));
    fs::path path = target;
    path += suffix;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      UniqueFd owned(fd);
      // The umask can only take bits away; this makes the mode exact whatever it was.
      if (::fchmod(fd, 0600) != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        return fail(text::os_error_text(error));
      }
      return PrivateTempFile(std::move(owned), std::move(path));
    }
    if (errno != EEXIST) return fail(text::os_error_text(errno));
  }
  return fail(text::os_error_text(EEXIST));
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(text::os_error_text(errno));
    }
    if (written == 0) return fail(text::os_error_text(EIO));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Status commit_private_sibling(PrivateTempFile& temp, const fs::path& target) {
  if (::fsync(temp.fd()) != 0) return fail(text::os_error_text(errno));
  if (::rename(temp.path().c_str(), target.c_str()) != 0) return fail(text::os_error_text(errno));
  temp.release();
  // The new content is in place; a folder that cannot be flushed only weakens what survives a power loss.
  (void)sync_folder(target.parent_path());
  return {};
}

Status write_private_file(const fs::path& target, std::string_view bytes) {
  auto temp = create_private_sibling(target);
  if (!temp) return fail(temp.error());
  if (auto written = write_all(temp->fd(), bytes); !written) return written;
  return commit_private_sibling(*temp, target);
}

}  // namespace tovanta
