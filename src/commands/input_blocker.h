#pragma once
// The IPC commands of the input blocker's notice and focus indicator.

#include "input_blocker/notice.h"
#include "ipc/command_registry.h"

namespace tovanta::commands {

// Registers input_blocker_show_notice (async, `message`), input_blocker_show_focus_indicator (async, optional
// `label`) and input_blocker_hide_focus_indicator (async). Each replies null or its error text.
void register_input_blocker_commands(ipc::CommandRegistry& commands, input_blocker::NoticeServices services);

}  // namespace tovanta::commands
