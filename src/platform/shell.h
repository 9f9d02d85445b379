#pragma once
// The desktop shell: the windows, their web views and the event loop on the main thread.

#include "core/result.h"
#include "platform/app_handle.h"

namespace tovanta::platform {

class Shell {
 public:
  virtual ~Shell() = default;

  virtual AppHandle& app() = 0;
  // Creates the configured windows that are marked for creation at start-up. UI thread.
  virtual Status create_configured_windows() = 0;
  // Runs the event loop until exit() or until the last window is destroyed; returns the exit code.
  virtual int run() = 0;
};

}  // namespace tovanta::platform
