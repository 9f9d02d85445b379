#pragma once
// The blocker, status and notice windows on every monitor: their labels and options, and how they are made,
// kept, replaced and closed.
//
// Threads: the async operations run on runtime workers and hand every window operation to the UI thread
// (run_on_ui); the label lists are locked only to copy or replace them. close_windows_by_label and the
// *_definition functions are for the UI thread and any thread respectively.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "core/async/runtime.h"
#include "core/result.h"
#include "input_blocker/options.h"
#include "input_blocker/services.h"
#include "input_blocker/state.h"
#include "platform/app_handle.h"
#include "platform/geometry.h"

namespace tovanta::input_blocker {

// The alpha of the transparent blocker form: nearly invisible, yet the window still takes every click.
inline constexpr double kTransparentBlockerOpacity = 1.0 / 255.0;

std::string blocker_window_label(std::uint32_t process_id, std::size_t monitor);
std::string status_window_label(std::uint32_t process_id, std::string_view nanos, std::size_t monitor);
std::string notice_window_label(std::uint32_t process_id, std::string_view nanos, std::size_t monitor);

config::WindowDefinition blocker_window_definition(const std::string& label, const platform::Monitor& monitor,
                                                   const std::string& url, bool lock_screen);
config::WindowDefinition status_window_definition(const std::string& label, const platform::Monitor& monitor,
                                                  const std::string& url);
config::WindowDefinition notice_window_definition(const std::string& label, const platform::Monitor& monitor,
                                                  const std::string& url);

// UI thread. Asks each existing window of `labels` to close, in order; missing windows are skipped.
void close_windows_by_label(platform::AppHandle& app, const std::vector<std::string>& labels);

// The same from a runtime worker; fails only when the UI thread has gone.
async::Task<Status> close_windows(platform::AppHandle& app, std::vector<std::string> labels);

// Makes, keeps or replaces the blocker windows for `options`; `status_text` is blocking_status_text(options).
async::Task<Status> create_blocker_windows(platform::AppHandle& app, const BlockerServices& services,
                                           InputBlockerState& state, std::vector<platform::Monitor> monitors,
                                           InputBlockerOptions options, std::string status_text);

// Replaces the status windows for `options` (none in the lock-screen form or when nothing is shown).
async::Task<Status> create_blocker_status_windows(platform::AppHandle& app, const BlockerServices& services,
                                                  InputBlockerState& state, std::vector<platform::Monitor> monitors,
                                                  InputBlockerOptions options);

// The monitors from the UI thread.
async::Task<Result<std::vector<platform::Monitor>>> enumerate_monitors(platform::AppHandle& app);

// UI thread. Builds the windows in order, calling `before_each` with each index first; a failure closes the windows
// this call made and returns "{creation_error}: {shell error}". The labels made, in order.
struct WindowBatch {
  std::vector<config::WindowDefinition> definitions;
  std::string creation_error;  // "Failed to create blocker window"
  bool ignore_cursor_events = false;
  bool raise = false;  // put each window at the top of the topmost band and show it
};
Result<std::vector<std::string>> build_windows(platform::AppHandle& app, const WindowBatch& batch,
                                               const std::function<void(std::size_t)>& before_each);

}  // namespace tovanta::input_blocker
