#include "commands/input_blocker.h"

#include <optional>
#include <string>
#include <utility>

namespace tovanta::commands {

namespace ib = input_blocker;

void register_input_blocker_commands(ipc::CommandRegistry& commands, ib::NoticeServices services) {
  commands.add_async("input_blocker_show_notice",
                     ipc::params(ipc::state<ib::InputBlockerState>(), ipc::arg<std::string>("message")),
                     [services](ipc::CommandContext& context, ib::InputBlockerState& state,
                                std::string message) -> async::Task<Status> {
                       return ib::show_notice(context.app, services, state, std::move(message));
                     });
  commands.add_async("input_blocker_show_focus_indicator",
                     ipc::params(ipc::state<ib::InputBlockerState>(), ipc::optional_arg<std::string>("label")),
                     [services](ipc::CommandContext& context, ib::InputBlockerState& state,
                                std::optional<std::string> label) -> async::Task<Status> {
                       return ib::show_focus_indicator(context.app, services.blocker, state, std::move(label));
                     });
  commands.add_async("input_blocker_hide_focus_indicator", ipc::params(ipc::state<ib::InputBlockerState>()),
                     [services](ipc::CommandContext& context, ib::InputBlockerState& state) -> async::Task<Status> {
                       return ib::hide_focus_indicator(context.app, services.blocker, state);
                     });
}

}  // namespace tovanta::commands
