/*
 * Turns window commands into operations that run on the UI thread, where the window is looked up
 * by label just before it is used. Most commands go through on_window; act builds on it for
 * commands without a result and adds an info line. Work area and hit regions have look-up rules of
 * their own and post their work directly. Some commands also pass their result through reported,
 * which hands a failure to telemetry. register_window_commands ties all this to command names, and
 * its handlers keep copies of the recorder and the shared capture exclusions.
 */
#include "commands/window.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/log.h"
#include "platform/ui_thread.h"
#include "windows/hit_regions.h"
#include "windows/layering.h"

namespace tovanta::commands {

namespace {

constexpr std::string_view kWindowTarget = "Tovanta::commands::window";
constexpr std::string_view kMain = "main";

using ipc::CommandContext;
using platform::Window;

// A command whose failures go to telemetry, with the label it resolved.
struct FailureReport {
  monitoring::CommandFailureRecorder record;
  // A view that is read only after the work has finished, so it must point to text that lives that
  // long. The commands here pass string literals.
  std::string_view command;
};

// The result of `work`; a failure is also handed to telemetry.
template <class R>
async::Task<R> reported(async::Task<R> work, FailureReport report, std::string label) {
  // As a coroutine this keeps report and label in its own frame until the result arrives. The
  // result is passed on unchanged.
  R result = co_await std::move(work);
  // The check is on the final result, so an unknown label is recorded as well as a failure of the
  // operation itself. The label is the resolved one: a call without a label is recorded under
  // "main".
  if (!result) report.record(report.command, result.error(), {{"window_label", label}});
  co_return result;
}

// Runs `operation` (Window& -> Result<T> or Status) on the UI thread with the window of `label`, found right
// before it; "Window '{}' not found" when none has the label.
//
// Not a coroutine itself: lambdas that capture a coroutine's parameters by copy are miscompiled by GCC 12, so
// operations are built in plain functions and only the wait is a coroutine.
template <class F>
async::Task<std::invoke_result_t<F&, Window&>> on_window(platform::AppHandle& app, std::string label, F operation,
                                                         std::optional<FailureReport> report = std::nullopt) {
  using R = std::invoke_result_t<F&, Window&>;
  // mutable lets the operation change what it captured; the lambda that act passes is itself
  // mutable and could not be called from a const one. The label is copied, not moved, because
  // reported may need it below.
  auto work = [&app, label, operation = std::move(operation)]() mutable -> R {
    auto window = app.window(label);
    if (!window) return fail(window_not_found_text(label));
    return operation(*window);
  };
  auto ui_work = platform::run_fallible_on_ui(app, std::move(work));
  // Without a report the task is returned as it is, with no second coroutine around it.
  if (!report) return ui_work;
  return reported<R>(std::move(ui_work), std::move(*report), std::move(label));
}

// For commands without a result: the operation, then the info line.
template <class F>
async::Task<Status> act(CommandContext& context, std::string label, F operation, std::string message,
                        std::optional<FailureReport> report = std::nullopt) {
  // The operation's return value, if it has one, is not looked at, so act suits calls that cannot
  // fail. An operation that can fail goes to on_window directly and returns its own Status.
  return on_window(
      context.app, std::move(label),
      [operation = std::move(operation), message = std::move(message)](Window& window) mutable -> Status {
        operation(window);
        // The message is passed as an argument, not as the format string, because it can hold text
        // from the caller: a title such as "{x}" would otherwise be read as a placeholder.
        log::info(kWindowTarget, "{}", message);
        return {};
      },
      std::move(report));
}

// Only a missing label becomes "main". An empty string is a label like any other and is looked up
// as given.
std::string resolve(const std::optional<std::string>& label) { return label.value_or(std::string(kMain)); }

// The type of width and height is left open because the callers differ: work_area passes signed
// 32-bit values, window_get_bounds the type its bounds hold.
OrderedJson rect_json(std::int32_t x, std::int32_t y, auto width, auto height) {
  return OrderedJson{{"x", x}, {"y", y}, {"width", width}, {"height", height}};
}

// A window counts as protected when the affinity read back, without the exclude bit, is "monitor".
constexpr std::uint32_t kAffinityNone = 0x00;
constexpr std::uint32_t kAffinityMonitor = 0x01;
// Masked out before the comparison, so 0x11 counts as protected just as 0x01 does, while 0x10
// becomes 0x00 and does not.
constexpr std::uint32_t kAffinityExcludeBit = 0x10;

// Adds the window to the exclusion set or takes it out, then reads the set back and compares. The
// operation holds its own share of the set, so the set lives at least until the work is done.
async::Task<Result<bool>> set_capture_protection(CommandContext& context, bool enabled, std::string label,
                                                 std::shared_ptr<platform::CaptureExclusions> exclusions) {
  return on_window(context.app, label, [enabled, label, exclusions](Window& window) -> Result<bool> {
    // A window without a native id fails here, before the set is changed.
    auto id = window.native_id();
    if (!id) return fail(std::move(id.error()));
    exclusions->set(*id, enabled);
    // Our capture honours the set, so being in it is the "monitor" affinity.
    const std::uint32_t affinity = exclusions->contains(*id) ? kAffinityMonitor : kAffinityNone;
    // With enabled true and the id in the set, the affinity is 0x01, the result is true and the
    // command returns true. Were the id absent, the affinity would be 0x00, and the command would
    // fail with requested=protected, actual=0x00000000.
    const bool protected_now = (affinity & ~kAffinityExcludeBit) == kAffinityMonitor;
    if (protected_now != enabled) {
      return fail(fmt::format("Display affinity verification failed: requested={}, actual=0x{:08X}",
                              enabled ? "protected" : "unprotected", affinity));
    }
    log::info(kWindowTarget, "[window] Dashboard capture protection: label={}, enabled={}, affinity=0x{:08X}", label,
              enabled, affinity);
    return protected_now;
  });
}

// The work area of the monitor that holds most of the window, else of the primary monitor.
async::Task<Result<OrderedJson>> work_area(CommandContext& context, std::optional<std::string> label) {
  // The label stays optional here and is not resolved to "main": without one, no window is
  // consulted and the primary monitor answers.
  auto& app = context.app;
  auto work = [&app, label]() -> Result<OrderedJson> {
    std::optional<platform::Monitor> monitor;
    // An unknown label or a window without a native id is no failure; the monitor stays empty and
    // the primary one is taken below.
    if (auto window = label ? app.window(*label) : nullptr; window && window->native_id()) {
      monitor = windows::monitor_holding(window->outer_bounds(), app.monitors());
    }
    if (!monitor) monitor = app.primary_monitor();
    // Reached only when there is no primary monitor to fall back on either.
    if (!monitor) return fail("no monitor is connected");
    const auto& area = monitor->work_area;
    return rect_json(area.position.x, area.position.y, static_cast<std::int32_t>(area.size.width),
                     static_cast<std::int32_t>(area.size.height));
  };
  return platform::run_fallible_on_ui(app, std::move(work));
}

// Only the two overlay windows take hit regions; the label is checked before any window is looked up.
async::Task<Status> set_hit_regions(CommandContext& context, std::vector<windows::HitRegion> regions,
                                    std::string label) {
  // Does not use on_window, whose look-up would come before the label check and would report a
  // missing window in other words.
  auto& app = context.app;
  auto work = [&app, regions = std::move(regions), label]() -> Status {
    // The match is exact and includes the case, so "floatingbar" is refused.
    if (label != "floatingBar" && label != "student-overlay") return fail("Unsupported overlay window label");
    auto window = app.window(label);
    // Gives "floatingBar window not found", not the "Window 'floatingBar' not found" of the other
    // commands.
    if (!window) return fail(label + " window not found");
    if (auto id = window->native_id(); !id) return fail(std::move(id.error()));
    // Done on each call that gets this far, also when the list of regions is empty.
    window->remove_frame();
    // As with a window region, a region the window system refuses leaves the window as it was.
    if (regions.empty()) {
      (void)window->clear_shape();
      // An empty list ends here: it clears the shape and is not passed to set_shape as a list
      // without rectangles.
      return {};
    }
    // The regions are converted with the scale of this moment. The rectangles are not adjusted
    // here if the scale changes later; that takes another call.
    const double scale = window->scale_factor();
    std::vector<platform::PhysicalEdges> rects;
    rects.reserve(regions.size());
    for (const auto& region : regions) rects.push_back(windows::to_physical(region, scale));
    (void)window->set_shape(rects);
    return {};
  };
  return platform::run_fallible_on_ui(app, std::move(work));
}

}  // namespace

std::string window_not_found_text(std::string_view label) { return fmt::format("Window '{}' not found", label); }

// Each handler runs on the caller's side only long enough to resolve the label, build the message
// and post the work; windows are touched in the operations alone. The handlers stay registered
// after this function has returned, so they capture by value.
void register_window_commands(ipc::CommandRegistry& commands, WindowCommandServices services) {
  using ipc::arg;
  using ipc::optional_arg;
  using ipc::params;
  const auto label = optional_arg<std::string>("label");  // missing or null: "main"
  // Handlers with this argument take a plain string and skip resolve, so "main" is never filled in
  // for them.
  const auto required_label = arg<std::string>("label");
  const auto record = services.record_failure;
  // Without a set from the services a new one is made, and the command still works and verifies
  // against it. A capture that is to honour the exclusions must hold the same set, so it has to be
  // handed in through the services.
  auto exclusions =
      services.capture_exclusions ? services.capture_exclusions : std::make_shared<platform::CaptureExclusions>();

  // Plain operations with their info line; only window_minimize reports its failures.
  struct Plain {
    // The handlers keep a copy of the row, views included, so command and message must point to
    // text that lives as long as the registration, as literals do.
    std::string_view command;
    // Only members without arguments and without a result fit here; commands that take a value are
    // registered one by one below.
    void (Window::*operation)();
    std::string_view message;
    bool reported = false;
  };
  // The list lives only as long as the loop, so each handler captures its row by value.
  for (const Plain plain : {Plain{"window_show", &Window::show, "[window] Showed window: {}"},
                            Plain{"window_hide", &Window::hide, "[window] Hid window: {}"},
                            Plain{"window_focus", &Window::set_focus, "[window] Focused window: {}"},
                            Plain{"window_center", &Window::center, "[window] Centered window: {}"},
                            Plain{"window_close", &Window::close, "[window] Closed window: {}"},
                            Plain{"window_maximize", &Window::maximize, "[window] Maximized window: {}"},
                            Plain{"window_unmaximize", &Window::unmaximize, "[window] Unmaximized window: {}"},
                            Plain{"window_minimize", &Window::minimize, "[window] Minimized window: {}", true}}) {
    commands.add_async(plain.command, params(label),
                       [plain, record](CommandContext& context, std::optional<std::string> name) {
                         const auto resolved = resolve(name);
                         std::optional<FailureReport> report;
                         if (plain.reported) report = FailureReport{record, plain.command};
                         // The format string comes from the table and is not known at compile
                         // time, hence fmt::runtime. It is checked only when the handler runs: a
                         // message may use no more than the one argument, the label. For a call
                         // without a label, window_show gives "[window] Showed window: main".
                         return act(
                             context, resolved, [operation = plain.operation](Window& w) { (w.*operation)(); },
                             fmt::format(fmt::runtime(plain.message), resolved), report);
                       });
  }
  commands.add_async("window_set_title", params(label, arg<std::string>("title")),
                     [](CommandContext& context, std::optional<std::string> name, std::string title) {
                       const auto resolved = resolve(name);
                       // Built before the work is posted but logged only after the title was set,
                       // so an unknown label leaves no line.
                       const auto message = fmt::format("[window] Set title window: {} -> {}", resolved, title);
                       return act(
                           context, resolved, [title](Window& w) { w.set_title(title); }, message);
                     });
  commands.add_async("window_set_always_on_top", params(label, arg<bool>("alwaysOnTop")),
                     [](CommandContext& context, std::optional<std::string> name, bool on_top) {
                       // The message shows the flag as a word, for example "main -> true".
                       const auto resolved = resolve(name);
                       return act(
                           context, resolved, [on_top](Window& w) { w.set_always_on_top(on_top); },
                           fmt::format("[window] Set always on top window: {} -> {}", resolved, on_top));
                     });
  commands.add_async(
      "window_set_size", params(label, arg<std::uint32_t>("width"), arg<std::uint32_t>("height")),
      [](CommandContext& context, std::optional<std::string> name, std::uint32_t width, std::uint32_t height) {
        // Width and height are unsigned already, so they need no clamping as in window_set_bounds.
        const auto resolved = resolve(name);
        return act(
            context, resolved,
            [width, height](Window& w) {
              w.set_size({width, height});
            },
            fmt::format("[window] Set size window: {} -> ({}x{})", resolved, width, height));
      });
  commands.add_async("window_set_position", params(label, arg<std::int32_t>("x"), arg<std::int32_t>("y")),
                     [](CommandContext& context, std::optional<std::string> name, std::int32_t x, std::int32_t y) {
                       // The coordinates are signed because a monitor to the left of or above the
                       // primary one has negative positions.
                       const auto resolved = resolve(name);
                       return act(
                           context, resolved,
                           [x, y](Window& w) {
                             w.set_position({x, y});
                           },
                           fmt::format("[window] Set position window: {} -> ({}, {})", resolved, x, y));
                     });
  commands.add_async("window_set_fullscreen", params(label, arg<bool>("fullscreen")),
                     [](CommandContext& context, std::optional<std::string> name, bool fullscreen) {
                       const auto resolved = resolve(name);
                       return act(
                           context, resolved, [fullscreen](Window& w) { w.set_fullscreen(fullscreen); },
                           fmt::format("[window] Set fullscreen window: {} -> {}", resolved, fullscreen));
                     });
  commands.add_async("window_toggle_maximize", params(label),
                     [](CommandContext& context, std::optional<std::string> name) {
                       const auto resolved = resolve(name);
                       return on_window(context.app, resolved, [resolved](Window& w) -> Result<bool> {
                         // The state is read and changed in one run on the UI thread, so no other
                         // work there can come between. The variable holds the new state: for a
                         // maximized window it is false, the window is unmaximized and the command
                         // returns false. The value is what was asked for and is not read back.
                         const bool maximized = !w.is_maximized();
                         if (maximized) {
                           w.maximize();
                         } else {
                           w.unmaximize();
                         }
                         log::info(kWindowTarget, "[window] Toggle maximize window: {} -> {}", resolved, maximized);
                         return maximized;
                       });
                     });
  commands.add_async(
      "window_toggle_fullscreen", params(label), [record](CommandContext& context, std::optional<std::string> name) {
        const auto resolved = resolve(name);
        return on_window(
            context.app, resolved,
            [resolved](Window& w) -> Result<bool> {
              // Works like window_toggle_maximize: a window in fullscreen gives false, leaves
              // fullscreen, and false is returned without being read back. Unlike there, a failure
              // goes to telemetry.
              const bool fullscreen = !w.is_fullscreen();
              w.set_fullscreen(fullscreen);
              log::info(kWindowTarget, "[window] Toggle fullscreen window: {} -> {}", resolved, fullscreen);
              return fullscreen;
            },
            FailureReport{record, "window_toggle_fullscreen"});
      });
  commands.add_async(
      "window_is_maximized", params(label), [](CommandContext& context, std::optional<std::string> name) {
        return on_window(context.app, resolve(name), [](Window& w) -> Result<bool> { return w.is_maximized(); });
      });
  commands.add_async(
      "window_is_fullscreen", params(label), [](CommandContext& context, std::optional<std::string> name) {
        return on_window(context.app, resolve(name), [](Window& w) -> Result<bool> { return w.is_fullscreen(); });
      });
  commands.add_async("window_get_state", params(label), [](CommandContext& context, std::optional<std::string> name) {
    // The five flags are read in one run on the UI thread, so they describe the same moment;
    // separate commands could see changes in between.
    return on_window(context.app, resolve(name), [](Window& w) -> Result<OrderedJson> {
      return OrderedJson{{"is_maximized", w.is_maximized()},
                         {"is_minimized", w.is_minimized()},
                         {"is_fullscreen", w.is_fullscreen()},
                         {"is_visible", w.is_visible()},
                         {"is_focused", w.is_focused()}};
    });
  });
  commands.add_async("window_get_bounds", params(label),
                     [record](CommandContext& context, std::optional<std::string> name) {
                       return on_window(
                           context.app, resolve(name),
                           [](Window& w) -> Result<OrderedJson> {
                             // The same outer rectangle that window_set_bounds writes, so position
                             // and size from here can be passed back there.
                             const auto outer = w.outer_bounds();
                             return rect_json(outer.position.x, outer.position.y, outer.size.width, outer.size.height);
                           },
                           FailureReport{record, "window_get_bounds"});
                     });
  commands.add_async(
      "window_set_bounds",
      params(required_label, arg<std::int32_t>("x"), arg<std::int32_t>("y"), arg<std::int32_t>("width"),
             arg<std::int32_t>("height")),
      [](CommandContext& context, std::string name, std::int32_t x, std::int32_t y, std::int32_t width,
         std::int32_t height) {
        // Shows the size as it was asked for: with a width of -5 the line says -5, although the
        // window is given 0.
        const auto message = fmt::format("[window] Set bounds: {} -> ({}, {}, {}x{})", name, x, y, width, height);
        return on_window(context.app, name, [=](Window& w) -> Status {
          // Only the presence of the native id matters; its value is not used. A window without
          // one fails before its bounds are changed.
          if (auto id = w.native_id(); !id) return fail(std::move(id.error()));
          // A negative size is an empty one.
          w.set_outer_bounds(
              {{x, y},
               {static_cast<std::uint32_t>(std::max(width, 0)), static_cast<std::uint32_t>(std::max(height, 0))}});
          log::info(kWindowTarget, "{}", message);
          return {};
        });
      });
  commands.add_async("window_bring_to_top_no_activate", params(required_label),
                     [](CommandContext& context, std::string name) {
                       // Not built with act, because the check of the native id can fail and act's
                       // operations have no way to report that.
                       return on_window(context.app, name, [name](Window& w) -> Status {
                         if (auto id = w.native_id(); !id) return fail(std::move(id.error()));
                         w.raise_without_activation();
                         log::info(kWindowTarget, "[window] Brought to top without activation: {}", name);
                         return {};
                       });
                     });
  commands.add_async("window_set_transparent_click", params(required_label, arg<bool>("transparent")),
                     [](CommandContext& context, std::string name, bool transparent) {
                       return on_window(context.app, name, [name, transparent](Window& w) -> Status {
                         if (auto id = w.native_id(); !id) return fail(std::move(id.error()));
                         // Like the style write it stands for, a refusal is not the command's failure.
                         (void)w.set_ignore_cursor_events(transparent);
                         // Written even when the call above was refused, so the line records the
                         // request and not its effect.
                         log::info(kWindowTarget, "[window] Set transparent click: {} -> {}", name, transparent);
                         return {};
                       });
                     });
  commands.add_async("window_get_ex_style", params(required_label), [](CommandContext& context, std::string name) {
    return on_window(context.app, name, [](Window& w) -> Result<std::string> {
      if (auto id = w.native_id(); !id) return fail(std::move(id.error()));
      // The reply is text, built from the window's style; nothing on the window is changed.
      return windows::hex_text(windows::ex_style_bits(w.style()));
    });
  });
  // The flag comes before the label here, unlike in the other commands, and the handler's
  // parameters follow that order. The captured set is the same one on each call, so an exclusion
  // lasts from one call to the next.
  commands.add_async("window_set_capture_protection", params(arg<bool>("enabled"), label),
                     [exclusions](CommandContext& context, bool enabled, std::optional<std::string> name) {
                       return set_capture_protection(context, enabled, resolve(name), exclusions);
                     });
  // The handler takes the optional label as it comes, since a missing one has its own meaning in
  // work_area.
  commands.add_async("get_work_area", params(label), work_area);
  commands.add_async("floatingbar_set_hit_regions",
                     params(arg<std::vector<windows::HitRegion>>("regions"), required_label), set_hit_regions);
}

}  // namespace tovanta::commands
