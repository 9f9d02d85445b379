/*
 * Carries the page's side of the quit dialogue: acknowledging, cancelling, starting the timed
 * shutdown, confirming and plain exit. Acknowledge, cancel and begin each advance the shared
 * confirmation state, and begin also hands the new generation to a watchdog with a time limit.
 * Confirm and quit_app leave that state alone and end the application directly.
 */
#include "commands/quit.h"

#include <cstdint>
#include <optional>

#include "core/log.h"
#include "quit/quit_confirmation.h"

namespace tovanta::commands {

using quit::kQuitTarget;
using quit::QuitConfirmationState;

void register_quit_commands(ipc::CommandRegistry& commands, QuitCommandServices services) {
  commands.add_sync("acknowledge_quit_confirmation", [](ipc::CommandContext& context) -> Status {
    log::info(kQuitTarget, "[system] Quit confirmation shown - waiting for the user");
    if (auto* state = context.states.find<QuitConfirmationState>()) state->advance();
    return {};
  });

  commands.add_sync("cancel_quit", [](ipc::CommandContext& context) -> Status {
    log::info(kQuitTarget, "[system] User cancelled quit - window remains open");
    if (auto* state = context.states.find<QuitConfirmationState>()) state->advance();
    return {};
  });

  commands.add_sync("begin_quit_shutdown", [services](ipc::CommandContext& context) -> Status {
    log::info(kQuitTarget, "[system] Quit shutdown watchdog armed - allowing {}s for class leave and cleanup",
              quit::kShutdownTimeout.count());
    auto* state = context.states.find<QuitConfirmationState>();
    if (state == nullptr) return {};
    // Advance before spawning: the watchdog gets the generation of this very shutdown, so a later
    // cancel_quit moves the state on from the number the watchdog holds. The code and reason are
    // copied into strings that the watchdog's arguments own.
    const auto generation = state->advance();
    quit::spawn_quit_watchdog({context.app, context.runtime, services.session_log}, *state,
                              {generation, quit::kShutdownTimeout, std::string(quit::kShutdownTimeoutCode),
                               std::string(quit::kShutdownTimeoutReason)});
    return {};
  });

  commands.add_sync("confirm_quit", [](ipc::CommandContext& context) -> Status {
    log::info(kQuitTarget, "[system] User confirmed quit - destroying all windows and exiting");
    quit::destroy_windows_and_exit(context.app, log::Level::info, "[system] Destroying window: ");
    return {};
  });

  commands.add_sync("quit_app", ipc::params(ipc::optional_arg<std::int32_t>("exitCode")),
                    [](ipc::CommandContext& context, std::optional<std::int32_t> exit_code) -> Status {
                      // Without exitCode the process ends with 0, the usual success code.
                      const int code = exit_code.value_or(0);
                      log::info(kQuitTarget, "[system] Quitting app with exit code: {}", code);
                      context.app.exit(code);
                      return {};
                    });
}

}  // namespace tovanta::commands
