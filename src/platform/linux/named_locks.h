#pragma once
// Named locks as lock files in the user's runtime folder. Linux implementation; only the composition root and tests
// create it.

#include <memory>
#include <string>

#include "core/result.h"
#include "platform/environment.h"
#include "platform/named_locks.h"

namespace tovanta::platform {

// Lock files in the user's private temporary folder (private_temp_folder), held with flock.
std::unique_ptr<NamedLocks> make_named_locks(std::shared_ptr<const Environment> environment);

// The user's private temporary folder, created when missing. Fails when it cannot be created or when the folder
// there is not a private folder of this user.
Result<std::string> private_runtime_dir(const Environment& environment);

}  // namespace tovanta::platform
