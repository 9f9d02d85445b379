#pragma once
// The close request of window "main": the close is held back and the web interface is asked to confirm; a
// watchdog forces the close when the web interface never answers.

#include <functional>
#include <memory>
#include <string_view>

#include "core/result.h"
#include "platform/app_handle.h"
#include "platform/events.h"
#include "platform/window.h"
#include "quit/quit_confirmation.h"

namespace tovanta::app {

inline constexpr std::string_view kAppTarget = "Tovanta";
inline constexpr std::string_view kQuitConfirmationRequestedEvent = "orvel-quit-confirmation-requested";

// Emits an event to every listener of the application, or says why it could not.
using EventEmitter = std::function<Status(std::string_view name, platform::EventPayload payload)>;

// AppHandle::emit, which fails only for a name that is not an event name.
EventEmitter app_event_emitter(platform::AppHandle& app);

struct CloseHandlerServices {
  quit::QuitServices quit;
  quit::QuitConfirmationState state;
  EventEmitter emit;
};

// Handles one close request of `main`: always keeps the window open; emits the question and arms the 20-second
// watchdog, or, when the question cannot be asked, destroys `main` (on the next turn of the UI loop).
platform::CloseDecision on_main_window_event(const CloseHandlerServices& services,
                                             const std::weak_ptr<platform::Window>& main);

// Installs the handler on `main` (UI thread).
void install_main_close_handler(const std::shared_ptr<platform::Window>& main, CloseHandlerServices services);

}  // namespace tovanta::app
