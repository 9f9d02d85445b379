#pragma once
// One running main application per user. The first start becomes the running instance and listens; a later start
// hands its command line and working folder to it and ends.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"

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

}  // namespace tovanta::platform
