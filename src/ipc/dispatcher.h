#pragma once
// The one door through which the web interface reaches the native side. The shell hands every IPC request to
// invoke() on the thread that delivers it (the UI thread). A synchronous command runs there at once; an
// asynchronous one runs as a detached task on the shared runtime, to its end even when its page has gone. Every
// request gets exactly one reply.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/async/runtime.h"
#include "core/result.h"
#include "ipc/command_registry.h"
#include "ipc/command_table.h"
#include "ipc/managed_state.h"
#include "ipc/request.h"
#include "platform/app_handle.h"

namespace tovanta::ipc {

class Dispatcher {
 public:
  struct Services {
    async::Runtime& runtime;
    platform::AppHandle& app;
    const ManagedStates& states;
    // Pages of these origins alone reach the commands; a request from any other origin is answered like an
    // unknown name.
    std::vector<std::string> trusted_origins;
  };

  // Fails with the registry's validation text, or when no origin is trusted.
  static Result<Dispatcher> create(const CommandRegistry& commands, Services services);

  // Returns true when the request belongs to a registered command, which then replies exactly once. Otherwise
  // (a name not in the table, a name whose handler is not built, an untrusted origin) rejects the call with
  // "Command {} not found" and returns false; no handler runs.
  bool invoke(IpcRequest request) const;

 private:
  struct Shared;
  explicit Dispatcher(std::shared_ptr<const Shared> shared) : shared_(std::move(shared)) {}

  std::shared_ptr<const Shared> shared_;  // shared with running asynchronous commands
};

}  // namespace tovanta::ipc
