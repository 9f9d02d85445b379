#pragma once
// Blocking reads and writes on a file descriptor that repeat interrupted calls. Failures are the system's text
// ("message (os error N)"). Called on whichever thread does the archive work.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/private_file.h"
#include "core/result.h"

namespace tovanta::archive {

// Reads up to out.size() bytes at `offset`; fewer only at the end of the file.
Result<std::size_t> read_at(int fd, std::uint64_t offset, std::span<std::uint8_t> out);

// Reads up to out.size() bytes from the current position; 0 at the end of the file.
Result<std::size_t> read_some(int fd, std::span<std::uint8_t> out);

// Writing every byte at the current position is core's write_all (core/private_file.h).
using tovanta::write_all;

// Writes every byte at `offset`, leaving the file position alone.
Status write_all_at(int fd, std::uint64_t offset, std::span<const std::uint8_t> bytes);

// Closes a descriptor on scope exit.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();
  // Closes now and reports a failure of close(2).
  Status close();

 private:
  int fd_ = -1;
};

}  // namespace tovanta::archive
