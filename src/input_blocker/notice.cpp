/*
 * Puts short notices on the monitors and turns the focus row of the status windows on or off.
 * show_notice closes the previous notice, writes the page, builds one window per monitor on the UI
 * thread, records their labels in the state and hands them to a thread that raises and finally
 * closes them. That thread touches windows only through jobs posted to the UI thread. The two
 * focus operations change the stored options under their mutex and then, with the lock released,
 * rebuild or close the status windows.
 */
#include "input_blocker/notice.h"

#include <utility>

#include "input_blocker/pages.h"
#include "input_blocker/windows.h"
#include "platform/ui_thread.h"

namespace tovanta::input_blocker {

Status NoticeThreads::start(std::function<void(const std::atomic<bool>& stopping)> body) {
  std::lock_guard lock(mutex_);
  // Finished threads are joined here, so they do not pile up over a long lesson.
  std::erase_if(threads_, [](Entry& entry) {
    // `done` is set as the thread's last step, so this join returns almost at once although the
    // mutex is held.
    if (!*entry.done) return false;
    entry.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The lambda captures `this`, so the object must outlive its threads; the destructor's
  // shut_down() sees to that. `done` is shared by the thread and its entry.
  auto thread = spawn_thread("input-notice", kDefaultStackSize, [this, done, body = std::move(body)] {
    // The stop flag is passed by reference and never reset, so a body started after shut_down()
    // sees it set from the beginning.
    body(stopping_);
    *done = true;
  });
  if (!thread) return fail(thread.error());
  threads_.push_back({std::move(*thread), std::move(done)});
  return {};
}

void NoticeThreads::shut_down() {
  std::vector<Entry> threads;
  {
    // The entries are swapped out under the lock and joined after it is released, so running() is
    // not held up by threads that are still sleeping. A second call finds an empty list and
    // returns.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  for (auto& entry : threads) entry.thread.join();
}

std::size_t NoticeThreads::running() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& entry : threads_) count += *entry.done ? 0 : 1;
  return count;
}

void input_control_notice_loop(platform::AppHandle& app, platform::Clock& clock, std::vector<std::string> labels,
                               std::shared_ptr<LabelList> notice_labels, const std::atomic<bool>& stopping) {
  // With exact sleeps the windows are raised at 0, 120, ... 2520 ms, 22 passes in all; the check
  // at 2640 ms ends the loop.
  const auto deadline = clock.now() + kNoticeDuration;
  while (clock.now() < deadline && !stopping) {
    // Each job gets its own copy of the labels because it may run after this thread has moved on
    // or ended. `app` is held by reference and must outlive the queued jobs.
    app.post_to_ui([&app, labels] {
      for (const auto& label : labels) {
        if (auto window = app.window(label)) {
          window->set_always_on_top(true);
          window->show();
        }
      }
    });
    clock.sleep_for(kNoticeRaiseInterval);
  }
  app.post_to_ui([&app, labels] { close_windows_by_label(app, labels); });
  // A newer notice has replaced the list otherwise; its list is left alone.
  (void)notice_labels->replace_if_equal(labels, {});
}

async::Task<Status> show_notice(platform::AppHandle& app, const NoticeServices& services, InputBlockerState& state,
                                std::string message) {
  const auto& blocker = services.blocker;
  // A notice still on screen is replaced at once.
  if (auto closed = co_await close_windows(app, state.notice_labels->get()); !closed) co_return closed;
  auto monitors = co_await enumerate_monitors(app);
  if (!monitors) co_return fail(monitors.error());

  auto url = write_temp_html_page(blocker, kNoticePagePrefix, notice_page(message));
  if (!url) co_return fail(url.error());
  // The URL is parsed back as a check only when some window will load it.
  if (!monitors->empty()) {
    if (auto parsed = path_from_file_url(*url); !parsed) co_return fail("Invalid URL: " + parsed.error());
  }
  // One time stamp serves all windows of this notice; the monitor index tells their labels apart.
  const std::string nanos = unix_time_nanos_string(*blocker.clock);
  WindowBatch batch{{}, "Failed to create input control notice window", true, false};
  for (std::size_t i = 0; i < monitors->size(); ++i) {
    batch.definitions.push_back(
        notice_window_definition(notice_window_label(blocker.process_id, nanos, i), (*monitors)[i], *url));
  }
  // The job may capture locals by reference because the coroutine waits here until it has run. The
  // outer result tells whether the job ran, the inner one whether the windows were built.
  auto built = co_await platform::run_on_ui(app, [&] { return build_windows(app, batch, {}); });
  // The previous notice's windows are closed: the list must not keep naming them.
  if (!built || !*built) {
    state.notice_labels->set({});
    co_return fail(!built ? built.error() : built->error());
  }
  const std::vector<std::string> labels = std::move(**built);
  // The list must be set before the thread starts: the loop empties it only when it equals
  // `labels`, and setting it afterwards could leave closed windows listed.
  state.notice_labels->set(labels);

  auto started = services.threads->start(
      [&app, clock = blocker.clock, labels, list = state.notice_labels](const std::atomic<bool>& stopping) {
        input_control_notice_loop(app, *clock, labels, list, stopping);
      });
  if (!started) {
    // Without its thread nothing would close the notice.
    (void)co_await close_windows(app, labels);
    state.notice_labels->replace_if_equal(labels, {});
    co_return fail(started.error());
  }
  co_return Status{};
}

async::Task<Status> show_focus_indicator(platform::AppHandle& app, const BlockerServices& services,
                                         InputBlockerState& state, std::optional<std::string> label) {
  InputBlockerOptions options;
  {
    // The lock covers only the change of the options, not the slower window work below. Without
    // stored options the defaults apply, so only the focus row is switched on.
    auto guard = co_await state.options_mutex.lock();
    options = state.current_options.value_or(InputBlockerOptions{});
    options.focus_mode = true;
    if (label) {
      // An empty set of texts is created so that the label can be stored; its other entries stay
      // absent and keep the built-in texts. Without a new label an earlier one stays in force.
      if (!options.locale_texts) options.locale_texts.emplace();
      options.locale_texts->ai_focus_label = std::move(*label);
    }
    state.current_options = options;
  }
  auto monitors = co_await enumerate_monitors(app);
  if (!monitors) co_return fail(monitors.error());
  co_return co_await create_blocker_status_windows(app, services, state, std::move(*monitors), std::move(options));
}

async::Task<Status> hide_focus_indicator(platform::AppHandle& app, const BlockerServices& services,
                                         InputBlockerState& state) {
  std::optional<InputBlockerOptions> remaining;
  {
    auto guard = co_await state.options_mutex.lock();
    if (state.current_options) {
      InputBlockerOptions options = *state.current_options;
      options.focus_mode = false;
      // Touch blocking with focus leaves touch blocking stored and its status windows rebuilt;
      // focus alone leaves no options, and the windows are closed.
      if (blocks_anything(options)) remaining = options;
    }
    state.current_options = remaining;
  }
  auto monitors = co_await enumerate_monitors(app);
  if (!monitors) co_return fail(monitors.error());
  if (remaining) {
    co_return co_await create_blocker_status_windows(app, services, state, std::move(*monitors), std::move(*remaining));
  }
  // The labels are cleared only after a successful close, so after a failure they still name the
  // windows.
  if (auto closed = co_await close_windows(app, state.status_labels->get()); !closed) co_return closed;
  state.status_labels->set({});
  co_return Status{};
}

}  // namespace tovanta::input_blocker
