/*
 * Turns a close request of the main window into a question for the user. The installed handler
 * emits the question event and starts a timed watchdog; if emitting fails, it posts the window's
 * destruction instead. Either way the close request itself is refused.
 */
#include "app/close_handler.h"

#include "core/log.h"

namespace tovanta::app {

EventEmitter app_event_emitter(platform::AppHandle& app) {
  // Holds the handle by reference, so the handle must outlive the emitter.
  return [&app](std::string_view name, platform::EventPayload payload) -> Status {
    if (!platform::is_valid_event_name(name)) return fail(std::string("invalid event name: ") + std::string(name));
    app.emit(name, std::move(payload));
    return {};
  };
}

platform::CloseDecision on_main_window_event(const CloseHandlerServices& services,
                                             const std::weak_ptr<platform::Window>& main) {
  if (auto emitted = services.emit(kQuitConfirmationRequestedEvent, platform::EventPayload()); !emitted) {
    log::error(kAppTarget, "Failed to emit quit confirmation event: {}", emitted.error());
    // Not from inside the window's own close request: the shell destroys it on the next turn of the loop.
    services.quit.app.post_to_ui([main] {
      if (auto window = main.lock()) window->destroy();
    });
    return platform::CloseDecision::keep_open;
  }
  log::info(kAppTarget, "Close requested - waiting for user confirmation");
  auto state = services.state;
  // Advanced before the call below, because the state is moved away there and argument evaluation
  // order is unspecified.
  const auto generation = state.advance();
  quit::spawn_quit_watchdog(services.quit, std::move(state),
                            {generation, quit::kConfirmationTimeout, std::string(quit::kConfirmationTimeoutCode),
                             std::string(quit::kConfirmationTimeoutReason)});
  return platform::CloseDecision::keep_open;
}

void install_main_close_handler(const std::shared_ptr<platform::Window>& main, CloseHandlerServices services) {
  // Captured weakly: a window owning a handler that owns the window would never be freed.
  main->set_close_request_handler([services = std::move(services), weak = std::weak_ptr<platform::Window>(main)] {
    return on_main_window_event(services, weak);
  });
}

}  // namespace tovanta::app
