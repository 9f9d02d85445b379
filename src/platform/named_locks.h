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

}  // namespace tovanta::platform
