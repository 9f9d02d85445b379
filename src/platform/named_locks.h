#pragma once
// Named locks shared by the processes of one user: the analogue of named mutexes. A lock exists while a process
// holds it; a process that ends releases its locks with it.

#include <memory>
#include <string_view>

#include "core/result.h"
#include "platform/environment.h"

namespace tovanta::platform {

// A lock this process holds; destroying it releases the lock.
class HeldLock {
 public:
  virtual ~HeldLock() = default;
};

class NamedLocks {
 public:
  virtual ~NamedLocks() = default;
  // Takes the lock `name` ("Local\HalvornOrvelMainApp"). The held lock when it was free; nullptr when another
  // holder has it (in this process or another); the system's error text when the lock cannot be made at all.
  virtual Result<std::unique_ptr<HeldLock>> try_acquire(std::string_view name) = 0;
};

// Lock files in the user's runtime folder ($XDG_RUNTIME_DIR; without it a 0700 folder of our own under the
// temporary folder), held with flock.
std::unique_ptr<NamedLocks> make_named_locks(std::shared_ptr<const Environment> environment);

// The user's private runtime folder as above, created when missing. Fails when it cannot be created or when the
// fallback folder exists but is not a private folder of this user.
Result<std::string> private_runtime_dir(const Environment& environment);

}  // namespace tovanta::platform
