/*
 * Turns each IPC request into at most one handler run and an answer. create() validates the
 * registry against the managed states, then files the handlers by their position in the command
 * table, so invoke() needs one name lookup and one array index. From there a request takes one of
 * three routes: a detached task for an async command, a strand for a sync command with a queue
 * name, or a direct call on the calling thread. The shared block is const once create() returns,
 * and pending work holds a reference to it, so it can outlive the Dispatcher.
 */
#include "ipc/dispatcher.h"

#include <fmt/format.h>

#include <algorithm>
#include <asio/post.hpp>
#include <map>

#include "core/log.h"
#include "core/text.h"

namespace tovanta::ipc {

struct Dispatcher::Shared {
  Services services;
  // Slot i belongs to entry i of command_table(); a null slot means that no handler was registered
  // for that name.
  std::array<std::shared_ptr<const CommandHandler>, kCommandCount> handlers;
  std::map<std::string, async::Strand, std::less<>> queues;  // of the queued sync commands

  bool trusted(const std::string& origin) const {
    return std::ranges::find(services.trusted_origins, origin) != services.trusted_origins.end();
  }
};

namespace {

constexpr std::string_view kDispatcherTarget = "Tovanta::app::ipc";

std::string unexpected_failure(std::string_view command, std::string_view what) {
  log::error(kDispatcherTarget, "command {} failed unexpectedly: {}", command, what);
  return fmt::format("command {} failed unexpectedly: {}", command, what);
}

// The shared handle keeps the handlers and services alive for as long as the task runs.
async::Task<> run_async_command(std::shared_ptr<const void> keep_alive, const CommandHandler& handler,
                                const Dispatcher::Services& services, IpcRequest request) {
  // The context refers to the request, which the coroutine owns by value, so both stay valid while
  // co_await is suspended.
  CommandContext context{handler.name, request, services.app, services.runtime, services.states};
  // A starting value only: the handler's result or the catch block replaces it before send().
  Outcome outcome = fail(std::string());
  try {
    outcome = co_await handler.run_async(context);
  } catch (const std::exception& e) {
    outcome = fail(unexpected_failure(handler.name, e.what()));
  }
  request.reply.send(std::move(outcome));
  (void)keep_alive;
}

void run_sync_command(const CommandHandler& handler, const Dispatcher::Services& services, IpcRequest& request) {
  CommandContext context{handler.name, request, services.app, services.runtime, services.states};
  Outcome outcome = fail(std::string());
  try {
    outcome = handler.run_sync(context);
  } catch (const std::exception& e) {
    outcome = fail(unexpected_failure(handler.name, e.what()));
  }
  request.reply.send(std::move(outcome));
}

}  // namespace

Result<Dispatcher> Dispatcher::create(const CommandRegistry& commands, Services services) {
  if (services.trusted_origins.empty()) return fail("no trusted origin for IPC requests");
  // Must run before the services are moved into the shared block below, because it reads
  // services.states.
  if (auto valid = commands.validate(services.states); !valid) return fail(std::move(valid.error()));
  auto shared = std::make_shared<Shared>(Shared{std::move(services), {}, {}});
  for (const auto& command : commands.handlers()) {
    // The result of find_command() is dereferenced unchecked, so each registered name has to be in
    // the table by this point.
    shared->handlers[command_index(*find_command(command->name))] = command;
    // Commands that name the same queue share one strand and so run one after another; different
    // queue names get separate strands.
    if (!command->queue.empty() && !shared->queues.contains(command->queue))
      shared->queues.emplace(command->queue, shared->services.runtime.make_blocking_strand());
  }
  return Dispatcher(std::move(shared));
}

bool Dispatcher::invoke(IpcRequest request) const {
  const CommandSpec* spec = find_command(request.command);
  const CommandHandler* handler = spec ? shared_->handlers[command_index(*spec)].get() : nullptr;
  const bool trusted = shared_->trusted(request.caller.origin);
  if (handler == nullptr || !trusted) {
    // The page gets the same text in both cases; only the log tells a refused origin from a name
    // without a handler.
    if (handler != nullptr) {
      log::warn(kDispatcherTarget, "command {} refused: untrusted origin {}", spec->name,
                text::debug_quote(request.caller.origin));
    }
    request.reply.reject(fmt::format("Command {} not found", request.command));
    return false;
  }
  // The handle stores a view, so it is given the table's name and not request.command, which moves
  // away with the request.
  request.reply.set_command(spec->name);

  if (spec->kind == CommandKind::async) {
    const Services& services = shared_->services;
    // The handler and services references point into the shared block; passing shared_ along keeps
    // them valid until the task ends.
    services.runtime.spawn(run_async_command(shared_, *handler, services, std::move(request)), std::string(spec->name));
    return true;
  }

  if (!handler->queue.empty()) {
    // A request whose queue never runs it (the runtime stopped) is rejected when its reply handle goes.
    auto queued = std::make_shared<IpcRequest>(std::move(request));
    // The lookup cannot miss, since create() made a strand for each non-empty queue name. The
    // captured shared pointer keeps the raw handler pointer valid.
    asio::post(shared_->queues.find(handler->queue)->second,
               [shared = shared_, handler, queued] { run_sync_command(*handler, shared->services, *queued); });
    return true;
  }

  run_sync_command(*handler, shared_->services, request);
  return true;
}

}  // namespace tovanta::ipc
