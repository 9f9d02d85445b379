// Calls one auto-connect command through the dispatcher with this machine's environment, clock and process runner,
// as the application would, and prints the reply. The running executable is named on the command line, so a copy
// of the application can stand for it.
// Usage: autoconnect_demo_driver <executable> <command> <arguments as JSON>

#include <iostream>

#include "autoconnect/xdg_autostart.h"
#include "commands/autoconnect.h"
#include "fakes/fake_system_facts.h"
#include "ipc/ipc_fixture.h"
#include "platform/linux/process_environment.h"
#include "platform/linux/process_runner.h"
#include "platform/linux/system_clock.h"

using namespace tovanta;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: autoconnect_demo_driver <executable> <command> <arguments as JSON>\n";
    return 2;
  }
  const std::shared_ptr<platform::Environment> environment = platform::make_process_environment();
  const std::shared_ptr<platform::Clock> clock = platform::make_system_clock();
  const std::shared_ptr<platform::ProcessRunner> runner = platform::make_process_runner();
  auto system = std::make_shared<fakes::FakeSystemFacts>();
  system->executable = argv[1];
  const autoconnect::WatcherFiles files{environment, clock};

  ipc::CommandRegistry registry;
  commands::register_autoconnect_commands(
      registry, {{files, system, autoconnect::make_xdg_watcher_autostart(environment, runner)}, {system, runner}});
  fakes::FakeAppHandle app;
  ipc::ManagedStates states;
  async::Runtime runtime{*clock, {.worker_threads = 1, .blocking_threads = 1}};
  auto dispatcher = ipc::Dispatcher::create(registry, {runtime, app, states, {std::string(ipc::testing::kAppOrigin)}});
  if (!dispatcher) {
    std::cerr << dispatcher.error() << "\n";
    return 2;
  }
  auto request = ipc::testing::make_request(argv[2], Json::parse(argv[3]));
  auto reply = ipc::testing::attach_reply(request);
  dispatcher->invoke(std::move(request));
  const auto outcome = reply.get();
  std::cout << ipc::testing::describe(outcome) << "\n";
  runtime.shutdown();
  return outcome ? 0 : 1;
}
