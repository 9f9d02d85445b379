#pragma once
// One running instance per user through a lock and a local socket. Linux implementation; only the composition root
// and tests use it.

#include <memory>

#include "core/result.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/named_locks.h"
#include "platform/single_instance.h"

namespace tovanta::platform {

// The listener when this process became the running instance; nullptr when the launch was handed over to the
// running instance (the caller then ends with exit code 0); the error text when neither was possible.
// The socket lives in the user's private runtime folder; only processes of the same user are heard.
// `locks` decide who runs (the lock "<name>.instance"). The listener reads each launch message within one
// deadline of `clock` (5 s from the connection); `clock` must outlive the listener.
Result<std::unique_ptr<InstanceListener>> claim_single_instance(NamedLocks& locks, const Environment& environment,
                                                                Clock& clock, InstanceClaimOptions options);

}  // namespace tovanta::platform
