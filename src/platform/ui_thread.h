#pragma once
// Runs a piece of UI work from a task on the worker pool: the work is posted to the UI thread and the task is
// resumed with its result. The worker thread is not blocked meanwhile.

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/async/oneshot.h"
#include "core/async/runtime.h"
#include "core/result.h"
#include "platform/app_handle.h"

namespace tovanta::platform {

inline constexpr std::string_view kUiThreadGone = "the UI thread is no longer running";

// The result of `work()` (which must not return void), or the kUiThreadGone text when the event loop ended before
// the work ran. On the UI thread itself the work runs at once.
template <class F>
async::Task<Result<std::invoke_result_t<F>>> run_on_ui(AppHandle& app, F work) {
  using R = std::invoke_result_t<F>;
  static_assert(!std::is_void_v<R>, "run_on_ui needs a work item with a result");
  if (app.is_ui_thread()) co_return work();
  auto [tx, rx] = async::make_oneshot<R>();
  // Only the posted work holds the sender: work that is dropped unrun closes the channel and wakes us.
  app.post_to_ui([sender = std::make_shared<async::OneShotSender<R>>(std::move(tx)), work = std::move(work)]() mutable {
    std::move(*sender).send(work());
  });
  std::optional<R> value = co_await rx.receive();
  if (!value) co_return fail(std::string(kUiThreadGone));
  co_return std::move(*value);
}

// run_on_ui for work that can itself fail (it returns a Result or Status): its failure and the kUiThreadGone text
// come back alike, as the one failure of the result.
template <class F>
async::Task<std::invoke_result_t<F>> run_fallible_on_ui(AppHandle& app, F work) {
  auto outcome = co_await run_on_ui(app, std::move(work));
  if (!outcome) co_return fail(std::move(outcome.error()));
  co_return std::move(*outcome);
}

// Starts `show(done)` on the UI thread, for work that answers later through a callback (a dialog, a bus reply)
// instead of returning; the receiver gets the one value that `done` carries back. It gets nothing when the event
// loop ended before the work ran, or when the work dropped `done` without calling it; a second call of `done` is
// ignored. Awaiting the receiver holds no thread:
//
//   auto answer = post_for_answer<bool>(app, std::move(show));
//   std::optional<bool> yes = co_await answer.receive();
template <class T, class Show>
async::OneShotReceiver<T> post_for_answer(AppHandle& app, Show show) {
  auto [tx, rx] = async::make_oneshot<T>();
  auto sender = std::make_shared<std::optional<async::OneShotSender<T>>>(std::move(tx));
  app.post_to_ui([sender = std::move(sender), show = std::move(show)]() mutable {
    show([sender](T value) {
      if (!*sender) return;
      auto once = std::move(**sender);
      sender->reset();
      std::move(once).send(std::move(value));
    });
  });
  return std::move(rx);
}

}  // namespace tovanta::platform
