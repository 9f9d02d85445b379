#pragma once
// One running main application per user. The first start becomes the running instance and listens; a later start
// hands its command line and working folder to it and ends.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/named_locks.h"

namespace tovanta::platform {

struct InstanceLaunch {
  std::vector<std::string> args;  // program path first
  std::string working_dir;
};

// The answer to one later start. acknowledge() tells it that its launch was taken over, and it ends. Dropped
// without an acknowledgement (the running instance is exiting), the later start tries again to become the running
// instance once this one has gone. Any thread.
class LaunchReceipt {
 public:
  virtual ~LaunchReceipt() = default;
  virtual void acknowledge() = 0;
};

// Called on the listener's own thread for each later start; must hand the work on and return at once.
using LaunchHandler = std::function<void(InstanceLaunch, std::shared_ptr<LaunchReceipt>)>;

// Held by the running instance; destroying it stops listening and frees the place for a new running instance.
class InstanceListener {
 public:
  virtual ~InstanceListener() = default;
};

struct InstanceClaimOptions {
  std::string name;  // the application identifier; names the lock and the socket
  InstanceLaunch own;
  LaunchHandler on_launch;
  // How long a later start keeps trying while the running instance is exiting or not yet listening.
  Nanos wait_limit = std::chrono::seconds(30);
};

// The listener when this process became the running instance; nullptr when the launch was handed over to the
// running instance (the caller then ends with exit code 0); the error text when neither was possible.
// The socket lives in the user's private runtime folder; only processes of the same user are heard.
// `locks` decide who runs (the lock "<name>.instance").
Result<std::unique_ptr<InstanceListener>> claim_single_instance(NamedLocks& locks, const Environment& environment,
                                                                Clock& clock, InstanceClaimOptions options);

}  // namespace tovanta::platform
