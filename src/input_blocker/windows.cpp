/*
 * Keeps the blocker and status windows on the monitors in step with the options, and supplies the
 * definitions for the notice windows too. Each create call copies the current labels, closes or
 * keeps those windows, writes an HTML page and has build_windows open one window per monitor on
 * the UI thread. The new labels reach the shared list only once the whole batch stands. No lock is
 * held between that copy and that write, so two calls on one list must not overlap, or the later
 * write would drop the labels of the earlier one.
 */
#include "input_blocker/windows.h"

#include <fmt/format.h>

#include <utility>

#include "input_blocker/pages.h"
#include "platform/ui_thread.h"

namespace tovanta::input_blocker {

namespace {

// The base that blocker, status and notice windows share. Focus, transparency, opacity and
// background are left for the caller to set on the returned definition.
config::WindowDefinition topmost_window(const std::string& label, const std::string& title, const std::string& url,
                                        double x, double y, double width, double height) {
  config::WindowDefinition definition;
  definition.label = label;
  definition.page = url;
  definition.title = title;
  definition.x = x;
  definition.y = y;
  definition.size = {width, height};
  definition.decorations = false;
  definition.resizable = false;
  definition.minimizable = false;
  definition.maximizable = false;
  definition.closable = false;
  definition.always_on_top = true;
  definition.skip_taskbar = true;
  definition.shadow = false;
  // On X11 the window manager leaves an override-redirect window alone, so it neither moves nor
  // frames it.
  definition.override_redirect = true;
  return definition;
}

std::vector<std::string> copy_labels(const LabelList& list) { return list.get(); }

// Checks the page's address the way the window will read it.
Status check_url(const std::string& url) {
  if (auto parsed = path_from_file_url(url); !parsed) return fail("Invalid URL: " + parsed.error());
  return {};
}

}  // namespace

// The label carries no time, so monitor 0 of process 4321 gets "input-blocker-4321-0" on every
// call. Old blocker windows therefore have to be closed before new ones are built under the same
// labels.
std::string blocker_window_label(std::uint32_t process_id, std::size_t monitor) {
  return fmt::format("input-blocker-{}-{}", process_id, monitor);
}

// With the time in it, a new batch does not take over the labels of the batch just closed; the
// monitor index separates the windows within one batch.
std::string status_window_label(std::uint32_t process_id, std::string_view nanos, std::size_t monitor) {
  return fmt::format("input-blocker-status-{}-{}-{}", process_id, nanos, monitor);
}

std::string notice_window_label(std::uint32_t process_id, std::string_view nanos, std::size_t monitor) {
  return fmt::format("input-control-notice-{}-{}-{}", process_id, nanos, monitor);
}

config::WindowDefinition blocker_window_definition(const std::string& label, const platform::Monitor& monitor,
                                                   const std::string& url, bool lock_screen) {
  // The full monitor bounds are used, so no strip along an edge is left uncovered.
  const auto& bounds = monitor.bounds;
  auto definition = topmost_window(label, "Input Blocked", url, bounds.position.x, bounds.position.y, bounds.size.width,
                                   bounds.size.height);
  definition.focus = true;
  definition.transparent = !lock_screen;
  // The transparent form swallows input and draws nothing: a window at 1/255 draws the screen dark without a
  // compositing manager, an input-only window draws nothing on any display.
  definition.input_only = !lock_screen;
  if (!lock_screen) definition.opacity = kTransparentBlockerOpacity;
  // The lock screen is black before its page paints, not the engine's white.
  if (lock_screen) definition.background_color = "#000";
  return definition;
}

config::WindowDefinition status_window_definition(const std::string& label, const platform::Monitor& monitor,
                                                  const std::string& url) {
  const auto& bounds = monitor.bounds;
  // The window starts 24 in from the left and 140 up from the bottom: on a 1920x1080 monitor at
  // (1920, 0) it opens at (1944, 940) and ends at y 1016, 64 above the lower edge.
  auto definition =
      topmost_window(label, "Input Block Status", url, static_cast<double>(bounds.position.x) + 24,
                     static_cast<double>(bounds.position.y) + static_cast<double>(bounds.size.height) - 140, 360, 76);
  definition.focus = false;
  return definition;
}

config::WindowDefinition notice_window_definition(const std::string& label, const platform::Monitor& monitor,
                                                  const std::string& url) {
  const auto& bounds = monitor.bounds;
  // Centres the window: a 1920x1080 monitor at (0, 0) gives (750, 492). The subtraction is done in
  // double, so a monitor narrower than the window gives a negative offset, -60 for a width of 300.
  const double x = bounds.position.x + (static_cast<double>(bounds.size.width) - 420) / 2;
  const double y = bounds.position.y + (static_cast<double>(bounds.size.height) - 96) / 2;
  auto definition = topmost_window(label, "Input Control Notice", url, x, y, 420, 96);
  definition.focus = false;
  return definition;
}

void close_windows_by_label(platform::AppHandle& app, const std::vector<std::string>& labels) {
  for (const auto& label : labels) {
    if (auto window = app.window(label)) window->close();
  }
}

async::Task<Status> close_windows(platform::AppHandle& app, std::vector<std::string> labels) {
  if (labels.empty()) co_return Status{};
  // The lambda borrows `labels` from this coroutine's frame, which stays alive while the call is
  // awaited.
  auto closed = co_await platform::run_on_ui(app, [&app, &labels] {
    close_windows_by_label(app, labels);
    return true;
  });
  if (!closed) co_return fail(closed.error());
  co_return Status{};
}

async::Task<Result<std::vector<platform::Monitor>>> enumerate_monitors(platform::AppHandle& app) {
  auto monitors = co_await platform::run_on_ui(app, [&app] { return app.monitors(); });
  if (!monitors) co_return fail(monitors.error());
  co_return std::move(*monitors);
}

Result<std::vector<std::string>> build_windows(platform::AppHandle& app, const WindowBatch& batch,
                                               const std::function<void(std::size_t)>& before_each) {
  std::vector<std::string> made;
  for (std::size_t i = 0; i < batch.definitions.size(); ++i) {
    // Runs before the creation, so a line logged here also appears for a window that then fails to
    // open.
    if (before_each) before_each(i);
    auto window = app.create_window(batch.definitions[i]);
    if (!window) {
      // Windows of a failed call would be in no list, so nothing could ever close them.
      close_windows_by_label(app, made);
      return fail(batch.creation_error + ": " + window.error());
    }
    if (batch.raise) {
      (*window)->set_always_on_top(true);
      (*window)->show();
    }
    (void)(*window)->set_ignore_cursor_events(batch.ignore_cursor_events);
    // Added only after the creation succeeded, so `made` names just the windows that a later
    // failure has to close.
    made.push_back(batch.definitions[i].label);
  }
  return made;
}

// Takes one of three paths: when no blocker is wanted it closes what is open, windows already in
// the requested form are reused, and otherwise the old ones are closed and new ones built. On
// reuse neither `monitors` nor `status_text` is looked at.
async::Task<Status> create_blocker_windows(platform::AppHandle& app, const BlockerServices& services,
                                           InputBlockerState& state, std::vector<platform::Monitor> monitors,
                                           InputBlockerOptions options, std::string status_text) {
  auto& list = *state.blocker_labels;
  const auto previous = copy_labels(list);
  // The flag is cleared inside the list's lock, so labels and form change in one step for other
  // code that takes this lock.
  auto forget_all = [&state, &list] {
    list.modify([&state](std::vector<std::string>& labels) {
      labels.clear();
      state.lock_screen_windows = false;
    });
  };

  if (!wants_blocker_windows(options)) {
    if (!previous.empty()) {
      // A failed close returns before the list is cleared, so the labels remain and a later call
      // can still find those windows.
      if (auto closed = co_await close_windows(app, previous); !closed) co_return closed;
      forget_all();
    }
    co_return Status{};
  }

  // Transparency, input-only and background are set in the definition, so a change of form means
  // new windows: with transparent ones open, a lock-screen request falls through to the rebuild.
  // An empty list falls through too, whatever the flag says.
  if (!previous.empty() && state.lock_screen_windows == options.lock_screen) {
    // Same form: the windows stay and take input again.
    auto kept = co_await platform::run_on_ui(app, [&app, &previous] {
      for (const auto& label : previous) {
        if (auto window = app.window(label)) (void)window->set_ignore_cursor_events(false);
      }
      return true;
    });
    if (!kept) co_return fail(kept.error());
    co_return Status{};
  }

  if (auto closed = co_await close_windows(app, previous); !closed) co_return closed;

  auto url = write_temp_html_page(services, kBlockerPagePrefix, blocker_page(options.lock_screen, status_text));
  auto failed = [&](std::string error) -> Status {
    // The windows closed above are gone: the list must not name them any more.
    if (!previous.empty()) forget_all();
    return fail(std::move(error));
  };
  if (!url) co_return failed(url.error());
  // Without monitors the address goes to no window, so it is not checked; the batch and the list
  // written at the end are then empty.
  if (!monitors.empty()) {
    if (auto valid = check_url(*url); !valid) co_return failed(valid.error());
  }

  // The two flags make blocker windows receive the cursor events themselves and be raised after
  // creation.
  WindowBatch batch{{}, "Failed to create blocker window", false, true};
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    batch.definitions.push_back(blocker_window_definition(blocker_window_label(services.process_id, i), monitors[i],
                                                          *url, options.lock_screen));
  }
  auto built = co_await platform::run_on_ui(app, [&] {
    return build_windows(app, batch, [&](std::size_t i) {
      const auto& bounds = monitors[i].bounds;
      services.write_stdout(fmt::format("[InputBlocker] Creating blocker for monitor {}: {}x{} at ({}, {})\n", i,
                                        bounds.size.width, bounds.size.height, bounds.position.x, bounds.position.y));
    });
  });
  // Two layers can fail: the outer result is the trip to the UI thread, the inner one is
  // build_windows itself.
  if (!built) co_return failed(built.error());
  if (!*built) co_return failed(built->error());

  // The form is stored with the labels because the next call compares it to decide between reuse
  // and rebuild.
  list.modify([&](std::vector<std::string>& labels) {
    labels = std::move(**built);
    state.lock_screen_windows = options.lock_screen;
  });
  co_return Status{};
}

// Unlike the blocker windows, these are never reused: each call closes the old ones first, so a
// page cannot go on showing the text of earlier options.
async::Task<Status> create_blocker_status_windows(platform::AppHandle& app, const BlockerServices& services,
                                                  InputBlockerState& state, std::vector<platform::Monitor> monitors,
                                                  InputBlockerOptions options) {
  auto& list = *state.status_labels;
  const auto previous = copy_labels(list);
  if (auto closed = co_await close_windows(app, previous); !closed) co_return closed;
  // From here on the list must not name the closed windows, whatever happens.
  auto failed = [&list](std::string error) -> Status {
    list.set({});
    return fail(std::move(error));
  };

  // One option is enough: focus mode alone shows the window even when nothing is blocked. The
  // lock-screen form rules it out whatever else is set.
  const bool wanted = !options.lock_screen &&
                      (options.focus_mode || options.block_touch || options.block_mouse || options.block_keyboard);
  if (!wanted) {
    list.set({});
    co_return Status{};
  }

  auto url = write_temp_html_page(
      services, kStatusPagePrefix,
      status_page(options.focus_mode, status_focus_label(options), status_blocking_message(options)));
  if (!url) co_return failed(url.error());
  if (!monitors.empty()) {
    if (auto valid = check_url(*url); !valid) co_return failed(valid.error());
  }

  // Read once for the batch, so its labels differ only in the monitor index.
  const std::string nanos = unix_time_nanos_string(*services.clock);
  // The flags are the reverse of the blocker's: status windows ignore cursor events and are not
  // raised.
  WindowBatch batch{{}, "Failed to create blocker status window", true, false};
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    batch.definitions.push_back(
        status_window_definition(status_window_label(services.process_id, nanos, i), monitors[i], *url));
  }
  // The empty function tests false in build_windows, so no callback runs before each window.
  auto built = co_await platform::run_on_ui(app, [&] { return build_windows(app, batch, {}); });
  if (!built) co_return failed(built.error());
  if (!*built) co_return failed(built->error());
  list.set(std::move(**built));
  co_return Status{};
}

}  // namespace tovanta::input_blocker
