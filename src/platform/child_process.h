#pragma once
// Child processes that this program starts and later ends itself: the child's standard streams are the null
// device, and its handle can be polled without waiting, killed and reaped.
//
// Threads: any thread; one ChildProcess is used by one thread at a time (its owner holds it under a lock).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace tovanta::platform {

// How a child ended: its exit code, or the signal that ended it with the signal's name ("SIGKILL").
struct ChildExit {
  std::optional<std::int64_t> code;
  int signal = 0;
  std::string signal_name;
  bool operator==(const ChildExit&) const = default;
};

class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  virtual std::uint32_t id() const = 0;
  // Without waiting: none while the child runs, how it ended once it has; the system's error text when the
  // question cannot be asked.
  virtual Result<std::optional<ChildExit>> try_wait() = 0;
  // Ends the child at once and waits until it is gone; failures are ignored (a child already gone is fine).
  virtual void kill_and_reap() = 0;
};

class ChildSpawner {
 public:
  virtual ~ChildSpawner() = default;
  // Starts `program` with `args` (not including the program) and the null device as its standard streams. Fails
  // with the system's error text.
  virtual Result<std::unique_ptr<ChildProcess>> spawn(const std::string& program,
                                                      const std::vector<std::string>& args) = 0;
  // The path of this program's own executable; the system's error text when it cannot be resolved.
  virtual Result<std::string> current_executable() const = 0;
};

}  // namespace tovanta::platform
