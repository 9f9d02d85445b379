#pragma once
// The IPC commands of the application's own top-level windows: show, hide, focus, centre, close, title, stacking,
// size and position, minimise, maximise and full screen with their state reads, the outer rectangle, click-through,
// raising without activation, the work area, the style bits, capture protection and the hit regions of the overlay
// windows. Each call finds its window by label afresh.
//
// Threads: every command runs on a worker of the runtime and carries its window work to the UI thread in one step
// (look-up and operation together), so a window cannot vanish between the two.

#include <memory>

#include "ipc/command_registry.h"
#include "monitoring/record.h"
#include "platform/capture_exclusions.h"

namespace tovanta::commands {

struct WindowCommandServices {
  // Where capture protection is kept for the application's own screen capture.
  std::shared_ptr<platform::CaptureExclusions> capture_exclusions = std::make_shared<platform::CaptureExclusions>();
  // Failures of window_minimize, window_toggle_fullscreen and window_get_bounds go here.
  monitoring::CommandFailureRecorder record_failure = monitoring::ignore_command_failure;
};

// "Window '{}' not found"
std::string window_not_found_text(std::string_view label);

// Registers the 24 window_* commands, get_work_area and floatingbar_set_hit_regions (all asynchronous).
void register_window_commands(ipc::CommandRegistry& commands, WindowCommandServices services = {});

}  // namespace tovanta::commands
