/*
 * Lets the page show, hide and update the student overlay window and ask for a pending settings
 * request. Showing and hiding hop to the UI thread, look the window up there and fail when it is
 * missing. The hand-raise update just emits an event, and the settings check reads managed state
 * instead of the window.
 */
#include "commands/overlay.h"

#include <optional>
#include <string>

#include "core/log.h"
#include "overlay/pending_open_settings_state.h"
#include "platform/ui_thread.h"

namespace tovanta::commands {

namespace {

constexpr std::string_view kOverlayTarget = "Tovanta::commands::overlay";
constexpr std::string_view kOverlay = "student-overlay";
constexpr std::string_view kNotFound = "student-overlay window not found";

// The student's facts the page may send along; nothing of them is shown, only their presence is noted.
struct StudentOverlayInfo {};

async::Task<Status> show_overlay(ipc::CommandContext& context, std::optional<StudentOverlayInfo> info) {
  auto& app = context.app;
  const bool with_info = info.has_value();
  // This function is no coroutine, so its locals can be gone when the UI thread runs the lambda.
  // That is why with_info is captured by copy; app refers to the context's handle, which has to
  // outlive the task.
  return platform::run_fallible_on_ui(app, [&app, with_info]() -> Status {
    auto window = app.window(kOverlay);
    if (!window) return fail(std::string(kNotFound));
    window->show();
    window->set_focus();
    app.emit_to(kOverlay, "student-overlay:shown", platform::EventPayload());
    if (with_info) {
      log::info(kOverlayTarget, "[overlay] Student overlay shown (info provided but not displayed in current UI)");
    } else {
      log::info(kOverlayTarget, "[overlay] Student overlay shown");
    }
    return {};
  });
}

async::Task<Status> hide_overlay(ipc::CommandContext& context) {
  auto& app = context.app;
  return platform::run_fallible_on_ui(app, [&app]() -> Status {
    auto window = app.window(kOverlay);
    if (!window) return fail(std::string(kNotFound));
    window->hide();
    log::info(kOverlayTarget, "[overlay] Student overlay hidden");
    return {};
  });
}

}  // namespace

}  // namespace tovanta::commands

namespace tovanta::json {

// Any object (its keys ignored) or an empty array.
template <>
struct Reader<commands::StudentOverlayInfo> {
  // The struct has no fields, so the shape alone decides: {"name": 1} and [] are accepted, while
  // [1] fails with "invalid length 1" and a text or number fails as an invalid type.
  static Result<commands::StudentOverlayInfo> read(const Json& value) {
    if (value.is_object()) return commands::StudentOverlayInfo{};
    if (value.is_array()) {
      if (value.empty()) return commands::StudentOverlayInfo{};
      return fail("invalid length " + std::to_string(value.size()) +
                  ", expected struct StudentOverlayInfo with 0 elements");
    }
    return fail(invalid_type(value, "struct StudentOverlayInfo"));
  }
};

}  // namespace tovanta::json

namespace tovanta::commands {

// Placed after the Reader specialisation, because C++ requires an explicit specialisation to be
// declared before the first use that would instantiate it.
void register_overlay_commands(ipc::CommandRegistry& commands) {
  commands.add_async("show_student_overlay", ipc::params(ipc::optional_arg<StudentOverlayInfo>("info")), show_overlay);
  commands.add_async("hide_student_overlay", hide_overlay);
  // No look-up: without the overlay the event reaches no one, and that is no failure.
  commands.add_async("update_hand_raise_state", ipc::params(ipc::arg<bool>("isRaised")),
                     [](ipc::CommandContext& context, bool raised) -> async::Task<Status> {
                       context.app.emit_to(kOverlay, "student-overlay:hand-raise-state", raised);
                       log::debug(kOverlayTarget, "[overlay] Hand raise state updated: {}", raised);
                       co_return Status{};
                     });
  commands.add_sync("check_pending_open_settings", ipc::params(ipc::state<overlay::PendingOpenSettingsState>()),
                    [](overlay::PendingOpenSettingsState& state) -> Result<bool> { return state.take(); });
}

}  // namespace tovanta::commands
