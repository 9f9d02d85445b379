/*
 * Grants a named lock by holding an exclusive flock on a file named after it. The open descriptor
 * is the lock: try_acquire hands it to a FileLock, and destroying that object lets go. The files
 * themselves stay in the folder.
 */
#include "platform/named_locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/private_folder.h"
#include "core/text.h"
#include "platform/linux/named_locks.h"

namespace tovanta::platform {

namespace {

// "Local\HalvornOrvelMainApp" -> "HalvornOrvelMainApp.lock": the session prefix goes, and nothing but plain
// name characters reaches the file system.
std::string lock_file_name(std::string_view name) {
  // Cuts after the last backslash, so "A\B\C" gives "C"; a name without one stays whole.
  if (const auto slash = name.rfind('\\'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string out;
  for (char c : name) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    out += plain ? c : '_';
  }
  return out + ".lock";
}

class FileLock final : public HeldLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {}
  ~FileLock() override { ::close(fd_); }  // closing the last descriptor releases the flock

 private:
  int fd_;
};

class FileLocks final : public NamedLocks {
 public:
  explicit FileLocks(std::shared_ptr<const Environment> environment) : environment_(std::move(environment)) {}

  Result<std::unique_ptr<HeldLock>> try_acquire(std::string_view name) override {
    auto folder = private_runtime_dir(*environment_);
    if (!folder) return fail(folder.error());
    const std::string path = *folder + "/" + lock_file_name(name);
    // O_CLOEXEC keeps the descriptor out of executed programs, which would otherwise hold the lock
    // on after FileLock closes its copy. O_NOFOLLOW refuses a symbolic link in the file's place.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(text::os_error_text(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // Saved first because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      // Someone else holds the lock, possibly this same process through another open. That is a
      // success with a null pointer, so callers must test both the result and the pointer.
      if (error == EWOULDBLOCK) return std::unique_ptr<HeldLock>();
      return fail(text::os_error_text(error));
    }
    return std::unique_ptr<HeldLock>(std::make_unique<FileLock>(fd));
  }

 private:
  std::shared_ptr<const Environment> environment_;
};

}  // namespace

Result<std::string> private_runtime_dir(const Environment& environment) {
  auto folder = private_temp_folder([&](const std::string& name) { return environment.get(name); });
  if (!folder) return fail(folder.error());
  return folder->string();
}

std::unique_ptr<NamedLocks> make_named_locks(std::shared_ptr<const Environment> environment) {
  return std::make_unique<FileLocks>(std::move(environment));
}

}  // namespace tovanta::platform
