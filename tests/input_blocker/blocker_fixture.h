/*
 * Lets tests call asynchronous code as if it were synchronous: run() and command() start a task or
 * an IPC call and pass its future to drive(). The commands registered in SetUp share the state,
 * services and thread holders kept as members, so a test can act through a command and inspect the
 * state directly. blockers() and statuses() skip the dispatcher and create windows themselves, and
 * open_labels() and page_of() read the result from the fake shell. TearDown ends the notice and
 * focus threads before the base fixture is taken down.
 */
#pragma once
// The input blocker on the fake shell and fake clock: two monitors, pages in a test folder, standard output
// recorded, the commands registered on a dispatcher. The test thread is the UI thread: drive() runs the posted UI
// work while a task or a call is under way.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/input_blocker.h"
#include "fakes/fake_child_processes.h"
#include "fakes/fake_global_shortcuts.h"
#include "fakes/run_task.h"
#include "fakes/temp_dir.h"
#include "input_blocker/keyboard.h"
#include "input_blocker/notice.h"
#include "input_blocker/pages.h"
#include "input_blocker/state.h"
#include "input_blocker/windows.h"
#include "ipc/ipc_fixture.h"

namespace tovanta::input_blocker::testing {

inline constexpr std::uint32_t kPid = 4242;

inline platform::Monitor monitor_at(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
  return platform::Monitor{"m", {{x, y}, {width, height}}, {{x, y}, {width, height}}, 1.0};
}

class BlockerTest : public ipc::testing::IpcTest {
 protected:
  fakes::TempDir dir{"tovanta-blocker"};
  // Shares the base fixture's clock without owning it: the empty owner means that nothing is
  // deleted when the last copy goes. Copies must not be used after the fixture is gone.
  std::shared_ptr<platform::Clock> shared_clock{std::shared_ptr<void>(), &clock};
  std::mutex lines_mutex;
  std::vector<std::string> lines;
  BlockerServices services{shared_clock, kPid, [this] { return Result<std::filesystem::path>(dir.root()); },
                           [this](std::string_view line) {
                             // Lines may be written from another thread, so writing here and
                             // copying in recorded_lines() take the same lock.
                             std::lock_guard lock(lines_mutex);
                             lines.emplace_back(line);
                           }};
  std::shared_ptr<InputBlockerState> state = std::make_shared<InputBlockerState>();
  std::shared_ptr<NoticeThreads> threads = std::make_shared<NoticeThreads>();
  std::shared_ptr<fakes::FakeGlobalShortcuts> shortcuts = std::make_shared<fakes::FakeGlobalShortcuts>();
  std::shared_ptr<fakes::FakeChildSpawner> spawner = std::make_shared<fakes::FakeChildSpawner>();
  std::shared_ptr<FocusThread> focus = std::make_shared<FocusThread>();
  KeyboardServices keyboard{shortcuts, spawner, focus};

  void SetUp() override {
    // The second monitor starts at x = 1920, the right edge of the first, so the two touch without
    // overlapping.
    app.monitor_list = {monitor_at(0, 0, 1920, 1080), monitor_at(1920, 0, 1280, 1024)};
    ASSERT_TRUE(states.manage(state));
    commands::register_input_blocker_commands(commands, {{services, threads}, keyboard});
  }

  void TearDown() override {
    threads->shut_down();
    stop_focus_thread();
    IpcTest::TearDown();
  }

  // Clears the focus thread's flag and lets it pass its sleep until it has ended.
  void stop_focus_thread() {
    *state->keyboard_blocking = false;
    // The thread sleeps on the fake clock, so real waiting would not wake it. Time is advanced on
    // every pass because one step could fall before the thread has begun its sleep.
    while (focus->running()) {
      clock.advance(kFocusInterval);
      std::this_thread::yield();
    }
    focus->join();
  }

  KeyboardContext keyboard_context() { return {app, runtime, services, keyboard}; }

  // Blocking on the future alone could deadlock, since the task may be waiting for UI work that
  // only this thread runs. The last pass runs what was posted just before the result was ready.
  template <class T>
  T drive(std::future<T> future) {
    while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) app.run_posted();
    app.run_posted();
    return future.get();
  }

  Status run(async::Task<Status> task) { return drive(fakes::start_task(runtime, std::move(task))); }

  std::string command(std::string name, Json args = Json::object()) {
    auto call = IpcTest::call(std::move(name), ipc::Body(std::move(args)));
    return ipc::testing::describe(drive(std::move(call.reply)));
  }

  Status blockers(const InputBlockerOptions& options) {
    return run(create_blocker_windows(app, services, *state, app.monitor_list, options, blocking_status_text(options)));
  }
  Status statuses(const InputBlockerOptions& options) {
    return run(create_blocker_status_windows(app, services, *state, app.monitor_list, options));
  }

  // The open windows whose labels start with `prefix`, in creation order.
  std::vector<std::string> open_labels(std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& window : app.windows()) {
      if (window->label().starts_with(prefix)) out.push_back(window->label());
    }
    return out;
  }

  std::string page_of(const std::string& label) {
    auto window = app.fake_window(label);
    // Failures come back as text in place of the page, so a failed comparison shows the reason.
    if (!window) return "no window " + label;
    auto path = path_from_file_url(window->definition.page);
    return path ? fakes::read_text(*path) : path.error();
  }

  std::vector<std::string> recorded_lines() {
    std::lock_guard lock(lines_mutex);
    return lines;
  }
};

}  // namespace tovanta::input_blocker::testing
