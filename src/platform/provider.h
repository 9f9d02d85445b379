#pragma once
// The machine as the application sees it: one interface per concern. The composition root (src/app/startup.cpp)
// builds one from the platform's implementations and hands its members to the constructors that need them; tests
// fill one with fakes. Nothing reaches it through a global.
//
// Threads: built on the main thread before any other thread starts; the members are shared and thread-safe as
// their interfaces say.

#include <functional>
#include <memory>

#include "core/result.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/http_client.h"
#include "platform/http_transport.h"
#include "platform/machine_identity.h"
#include "platform/named_locks.h"
#include "platform/network_adapters.h"
#include "platform/power_status.h"
#include "platform/process_runner.h"
#include "platform/processes.h"
#include "platform/system_facts.h"
#include "platform/user_folders.h"

namespace tovanta::platform {

struct Provider {
  std::shared_ptr<Environment> environment;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<NamedLocks> locks;
  std::shared_ptr<const SystemFacts> system;
  std::shared_ptr<ProcessRunner> runner;
  std::shared_ptr<const Processes> processes;
  std::shared_ptr<UserFolders> user_folders;
  std::shared_ptr<PowerSource> power;
  std::shared_ptr<MachineIdentity> machine_identity;
  std::shared_ptr<NetworkAdapters> network_adapters;
  std::shared_ptr<HttpTransport> http_transport;
  // A new blocking HTTP client per call; fails when the transport library cannot be initialised.
  std::function<Result<std::unique_ptr<HttpClient>>()> make_http_client;
};

}  // namespace tovanta::platform
