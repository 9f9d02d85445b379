#pragma once
// The IPC commands of the input blocker.

#include "input_blocker/keyboard.h"
#include "input_blocker/notice.h"
#include "ipc/command_registry.h"

namespace tovanta::commands {

struct InputBlockerServices {
  input_blocker::NoticeServices notice;
  input_blocker::KeyboardServices keyboard;
};

// Registers input_blocker_enable (async; `blockTouch`, `blockMouse`, `blockKeyboard`, `focusMode`, `lockScreen`
// required, `localeTexts` optional), input_blocker_update_options (async; the same keys, each optional),
// input_blocker_disable (async), input_blocker_is_blocked (sync; the blocked flag), input_blocker_show_notice
// (async, `message`), input_blocker_show_focus_indicator (async, optional `label`) and
// input_blocker_hide_focus_indicator (async). The async ones reply null or their error text.
void register_input_blocker_commands(ipc::CommandRegistry& commands, InputBlockerServices services);

}  // namespace tovanta::commands
