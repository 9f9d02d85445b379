#pragma once
// The IPC commands of the student overlay: show and hide the "student-overlay" window, send it the hand-raise
// state, and the application shell's check whether the overlay asked for the settings.
//
// Threads: show_student_overlay and hide_student_overlay run on workers and carry their window work to the UI
// thread; update_hand_raise_state emits from its worker; check_pending_open_settings runs on the thread that
// delivers IPC messages.

#include "ipc/command_registry.h"

namespace tovanta::commands {

// Registers show_student_overlay, hide_student_overlay, update_hand_raise_state (async) and
// check_pending_open_settings (sync): whether the overlay asked for the settings since the last check; the check
// clears the request.
void register_overlay_commands(ipc::CommandRegistry& commands);

}  // namespace tovanta::commands
