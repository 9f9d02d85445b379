/*
 * Exposes input blocking to the page by translating command arguments into calls on the ib
 * functions. The blocking commands build a keyboard context for the call at hand, while the notice
 * and focus-indicator commands take the application and their services directly. They work on the
 * one InputBlockerState that the registry supplies, so enable, update, disable and the status
 * query see the same state. The services sit behind a shared pointer held by the closures that use
 * them.
 */
#include "commands/input_blocker.h"

#include <optional>
#include <string>
#include <utility>

#include "input_blocker/blocking.h"

namespace tovanta::commands {

namespace ib = input_blocker;

namespace {

void register_blocking_commands(ipc::CommandRegistry& commands, std::shared_ptr<const InputBlockerServices> services) {
  // The application and runtime come from the current call, so the context is built anew each time
  // and not stored. Capturing the pointer keeps the blocker and keyboard services alive for as
  // long as a command holds a copy of this closure.
  auto keyboard_context = [services](ipc::CommandContext& context) {
    return ib::KeyboardContext{context.app, context.runtime, services->notice.blocker, services->keyboard};
  };
  commands.add_async(
      "input_blocker_enable",
      ipc::params(ipc::state<ib::InputBlockerState>(), ipc::arg<bool>("blockTouch"), ipc::arg<bool>("blockMouse"),
                  ipc::arg<bool>("blockKeyboard"), ipc::arg<bool>("focusMode"), ipc::arg<bool>("lockScreen"),
                  ipc::optional_arg<ib::LocaleTexts>("localeTexts")),
      [keyboard_context](ipc::CommandContext& context, ib::InputBlockerState& state, bool touch, bool mouse,
                         bool keyboard, bool focus, bool lock,
                         std::optional<ib::LocaleTexts> texts) -> async::Task<Status> {
        // The options are filled by position from five bools, so a changed order here, in the
        // parameters or in the argument list would compile and block the wrong device.
        return ib::enable_blocking(keyboard_context(context), state,
                                   ib::InputBlockerOptions{touch, mouse, keyboard, focus, lock, std::move(texts)});
      });
  commands.add_async(
      "input_blocker_update_options",
      ipc::params(ipc::state<ib::InputBlockerState>(), ipc::optional_arg<bool>("blockTouch"),
                  ipc::optional_arg<bool>("blockMouse"), ipc::optional_arg<bool>("blockKeyboard"),
                  ipc::optional_arg<bool>("focusMode"), ipc::optional_arg<bool>("lockScreen"),
                  ipc::optional_arg<ib::LocaleTexts>("localeTexts")),
      [keyboard_context](ipc::CommandContext& context, ib::InputBlockerState& state, std::optional<bool> touch,
                         std::optional<bool> mouse, std::optional<bool> keyboard, std::optional<bool> focus,
                         std::optional<bool> lock, std::optional<ib::LocaleTexts> texts) -> async::Task<Status> {
        // An option the page leaves out stays an empty optional, distinct from false. Sending just
        // blockMouse = true passes a value for the mouse and four empty switches.
        return ib::update_blocking_options(keyboard_context(context), state,
                                           ib::OptionsUpdate{touch, mouse, keyboard, focus, lock, std::move(texts)});
      });
  commands.add_async(
      "input_blocker_disable", ipc::params(ipc::state<ib::InputBlockerState>()),
      [keyboard_context](ipc::CommandContext& context, ib::InputBlockerState& state) -> async::Task<Status> {
        return ib::disable_blocking(keyboard_context(context), state);
      });
  // Reads the flag once and answers without a task; a command running at the same moment may
  // change it right after.
  commands.add_sync("input_blocker_is_blocked", ipc::params(ipc::state<ib::InputBlockerState>()),
                    [](ib::InputBlockerState& state) -> Result<bool> { return state.blocked.load(); });
}

}  // namespace

// The services must be moved into the shared object before either group is registered, since both
// capture it.
void register_input_blocker_commands(ipc::CommandRegistry& commands, InputBlockerServices services) {
  auto shared = std::make_shared<const InputBlockerServices>(std::move(services));
  register_blocking_commands(commands, shared);
  commands.add_async(
      "input_blocker_show_notice", ipc::params(ipc::state<ib::InputBlockerState>(), ipc::arg<std::string>("message")),
      [shared](ipc::CommandContext& context, ib::InputBlockerState& state, std::string message) -> async::Task<Status> {
        return ib::show_notice(context.app, shared->notice, state, std::move(message));
      });
  commands.add_async("input_blocker_show_focus_indicator",
                     ipc::params(ipc::state<ib::InputBlockerState>(), ipc::optional_arg<std::string>("label")),
                     [shared](ipc::CommandContext& context, ib::InputBlockerState& state,
                              std::optional<std::string> label) -> async::Task<Status> {
                       // This needs just the blocker out of the notice services, whereas
                       // show_notice takes the whole set. A missing label is passed on as empty,
                       // leaving that case to the callee.
                       return ib::show_focus_indicator(context.app, shared->notice.blocker, state, std::move(label));
                     });
  commands.add_async("input_blocker_hide_focus_indicator", ipc::params(ipc::state<ib::InputBlockerState>()),
                     [shared](ipc::CommandContext& context, ib::InputBlockerState& state) -> async::Task<Status> {
                       return ib::hide_focus_indicator(context.app, shared->notice.blocker, state);
                     });
}

}  // namespace tovanta::commands
