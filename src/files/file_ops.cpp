/*
 * Wraps POSIX calls into operations that return a value or an error text. Reads and writes go
 * through a small owning descriptor, so early returns close what they opened, while the writing
 * functions close explicitly to learn of late errors. No state is shared between calls, and a path
 * is looked up afresh by each system call that takes one.
 */
#include "files/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/private_file.h"
#include "core/text.h"

namespace tovanta::files {
namespace {

// Reads errno at the call. In a return statement the text is built before local descriptors are
// closed, so their close cannot change the reported error.
std::unexpected<std::string> os_failure(int error_number = errno) { return fail(text::os_error_text(error_number)); }

// Sole owner of one descriptor; a negative value means the open failed and nothing is to be
// closed. It cannot be copied, since two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now, so that a failed close (a delayed write error) is seen.
  Status close() {
    const int fd = fd_;
    // Cleared before the call so the destructor does not close the number again, when another
    // thread may already have reused it.
    fd_ = -1;
    // An interrupted close counts as done, because Linux has released the descriptor by then and a
    // retry could hit someone else's.
    if (::close(fd) != 0 && errno != EINTR) return os_failure();
    return {};
  }

 private:
  int fd_;
};

Fd open_path(const std::string& path, int flags, mode_t mode = 0666) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return Fd(fd);
}

// Reads to the end into one buffer of the expected size; grows it only for a file that grew meanwhile.
Result<ByteVector> read_all(int fd, std::size_t size_hint) {
  // The minimum of 64 KiB serves files that report size 0 yet have content, as those under /proc
  // do.
  ByteVector bytes(std::max<std::size_t>(size_hint, 64 * 1024));
  std::size_t used = 0;
  for (;;) {
    // A full buffer must grow before reading, as a read of zero bytes returns 0 and would look
    // like the end of the file.
    if (used == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t got = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_failure();
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  bytes.resize(used);
  return bytes;
}

}  // namespace

bool path_exists(const std::string& path) {
  struct stat info;
  // A link whose target is missing therefore counts as absent.
  return ::stat(path.c_str(), &info) == 0;
}

Result<FileInfo> file_info(const std::string& path) {
  FileInfo result;
  result.path = path;
  if (!path_exists(path)) return result;
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return os_failure();
  result.exists = true;
  result.is_file = S_ISREG(info.st_mode);
  result.is_dir = S_ISDIR(info.st_mode);
  if (result.is_file) result.size = static_cast<std::uint64_t>(info.st_size);
  // Whole seconds, rounded down; tv_nsec is never negative, so tv_sec alone is the floor.
  if (info.st_mtim.tv_sec >= 0) result.modified = static_cast<std::uint64_t>(info.st_mtim.tv_sec);
  return result;
}

Result<ByteVector> read_file(const std::string& path) {
  Fd fd = open_path(path, O_RDONLY);
  if (!fd.valid()) return os_failure();
  struct stat info;
  const std::size_t hint =
      ::fstat(fd.get(), &info) == 0 && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : std::size_t{0};
  // The extra byte leaves room for the read that finds the end: a file of 100000 bytes gets
  // 100001, so the buffer need not double.
  return read_all(fd.get(), hint + 1);
}

Result<std::string> read_text(const std::string& path) {
  auto bytes = read_file(path);
  if (!bytes) return fail(std::move(bytes.error()));
  std::string text(bytes->begin(), bytes->end());
  if (!text::is_valid_utf8(text)) return fail(std::string(kInvalidUtf8));
  return text;
}

Status write_file(const std::string& path, std::string_view bytes) {
  Fd fd = open_path(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (!fd.valid()) return os_failure();
  if (auto written = write_all(fd.get(), bytes); !written) return written;
  // On a failed write the destructor closes the file and the write error is reported; only here
  // can the close itself fail the call.
  return fd.close();
}

Status append_to_existing(const std::string& path, std::string_view bytes) {
  // With O_APPEND the kernel puts each write at the current end, even when another process appends
  // too. Without O_CREAT a missing file fails with ENOENT.
  Fd fd = open_path(path, O_WRONLY | O_APPEND);
  if (!fd.valid()) return os_failure();
  if (auto written = write_all(fd.get(), bytes); !written) return written;
  return fd.close();
}

Status rename_path(const std::string& src, const std::string& dest) {
  // An existing destination file is replaced in one step. Between file systems the call fails with
  // EXDEV; there is no fallback to copying.
  if (::rename(src.c_str(), dest.c_str()) != 0) return os_failure();
  return {};
}

Result<std::uint64_t> copy_file(const std::string& src, const std::string& dest) {
  Fd in = open_path(src, O_RDONLY);
  if (!in.valid()) return os_failure();
  struct stat source;
  if (::fstat(in.get(), &source) != 0) return os_failure();
  // Opening a folder for reading succeeds, so it has to be recognised here, before the destination
  // is created.
  if (S_ISDIR(source.st_mode)) return os_failure(EISDIR);
  if (!S_ISREG(source.st_mode)) return os_failure(EINVAL);

  // Opened without truncation first: a destination that is the source itself must keep its bytes.
  Fd out = open_path(dest, O_WRONLY | O_CREAT, source.st_mode & 07777);
  if (!out.valid()) return os_failure();
  struct stat target;
  if (::fstat(out.get(), &target) != 0) return os_failure();
  // Device and inode together identify a file whatever name led to it. The emptying below must
  // stay after this test.
  if (target.st_dev == source.st_dev && target.st_ino == source.st_ino) return fail(std::string(kSameFile));
  if (::ftruncate(out.get(), 0) != 0) return os_failure();

  std::uint64_t copied = 0;
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_failure();
    }
    if (got == 0) break;
    if (auto written = write_all(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(got))); !written) {
      return fail(std::move(written.error()));
    }
    copied += static_cast<std::uint64_t>(got);
  }
  // The mode given at creation is reduced by the umask and ignored for an existing file, so it is
  // set again. The mask drops the file type bits: 0100644 becomes 0644.
  if (::fchmod(out.get(), source.st_mode & 07777) != 0) return os_failure();
  if (auto closed = out.close(); !closed) return fail(std::move(closed.error()));
  return copied;
}

Status remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return os_failure();
  return {};
}

Status remove_dir(const std::string& path, bool recursive) {
  if (!recursive) {
    if (::rmdir(path.c_str()) != 0) return os_failure();
    return {};
  }
  struct stat info;
  // Examining the path first matters because remove_all reports no error for a missing path and
  // would also delete a plain file.
  if (::lstat(path.c_str(), &info) != 0) return os_failure();
  if (S_ISLNK(info.st_mode)) return remove_file(path);  // the link goes, never what it points to
  if (!S_ISDIR(info.st_mode)) return os_failure(ENOTDIR);
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) return os_failure(error.value());
  return {};
}

Status create_dir(const std::string& path, bool recursive) {
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  const int error = errno;
  // Without recursive an existing folder is an error as well.
  if (!recursive) return os_failure(error);
  if (error == EEXIST) {
    struct stat info;
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
    return os_failure(error);
  }
  // Only a missing parent can be cured by creating folders.
  if (error != ENOENT) return os_failure(error);
  const std::string parent = std::filesystem::path(path).parent_path().string();
  // Ends the recursion where no shorter parent is left, as for "/" or a single relative name.
  if (parent.empty() || parent == path) return os_failure(error);
  // With only "/a" present, "/a/b/c" fails first, the inner call makes "/a/b", and the second
  // mkdir makes "c".
  if (auto made = create_dir(parent, true); !made) return made;
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  const int again = errno;
  struct stat info;
  // The folder may exist by now: another process made it, or the path ended in a slash, so that
  // "/a/b/" had "/a/b" as its parent.
  if (again == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
  return os_failure(again);
}

Result<std::vector<std::string>> list_dir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return os_failure();
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    // Copied at once, since the entry's memory belongs to the directory stream and may be
    // overwritten by the next readdir.
    names.push_back(text::utf8_lossy(name));
  }
  ::closedir(dir);
  return names;
}

}  // namespace tovanta::files
