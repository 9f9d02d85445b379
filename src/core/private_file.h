#pragma once
// Replacing a file that holds private data (credentials, session keys) so that readers see the old content or the
// new one, never a torn write: a unique 0600 temporary sibling is written and flushed, renamed over the file, and
// the folder flushed. The pieces are public so that other stores can add their own steps (a backup, a check)
// between them. Callable from any thread; each call stands alone.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "core/result.h"
#include "core/unique_fd.h"

namespace tovanta {

// A temporary sibling of the file it will replace; removed on destruction unless committed.
class PrivateTempFile {
 public:
  PrivateTempFile(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  PrivateTempFile(PrivateTempFile&& other) noexcept : fd_(std::move(other.fd_)), path_(std::move(other.path_)) {
    other.path_.clear();
  }
  PrivateTempFile& operator=(PrivateTempFile&&) = delete;
  ~PrivateTempFile();

  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }
  // The file has been renamed into place: nothing is left to remove.
  void release() { path_.clear(); }

 private:
  UniqueFd fd_;
  std::filesystem::path path_;
};

// Creates "<name>.<random>.tmp" beside `target`, exclusively and 0600, in the target's folder (which must exist).
Result<PrivateTempFile> create_private_sibling(const std::filesystem::path& target);

// Writes every byte, retrying short writes and interruptions; the system's error text otherwise. The one writer of
// the application's own file code (the crash hook keeps a signal-safe one of its own).
Status write_all(int fd, std::string_view bytes);
inline Status write_all(int fd, std::span<const std::uint8_t> bytes) {
  return write_all(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Flushes the temporary file, renames it over `target` and flushes the folder.
Status commit_private_sibling(PrivateTempFile& temp, const std::filesystem::path& target);

// The whole sequence: `target` afterwards holds exactly `bytes`, 0600. The system's error text on failure, when
// `target` is left as it was.
Status write_private_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace tovanta
