#pragma once
// A time limit around any awaitable. The operation runs as a child of the calling task; when the limit passes first
// the caller resumes at once and the child is cancelled (it ends at its next await, its result dropped).

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "core/async/runtime.h"

namespace tovanta::async {

namespace detail {

template <class T>
struct Race {
  std::mutex mutex;
  bool done = false;
  std::optional<T> value;
  std::exception_ptr error;
  WakerPtr waiter;
  asio::cancellation_signal child_cancel;
};

}  // namespace detail

// The operation's result, or nullopt when `limit` passed first. An exception of the operation is rethrown.
template <class T>
asio::awaitable<std::optional<T>> with_timeout(Runtime& runtime, platform::Nanos limit, asio::awaitable<T> operation) {
  auto race = std::make_shared<detail::Race<T>>();
  const auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(executor, std::move(operation),
                 asio::bind_cancellation_slot(race->child_cancel.slot(), [race](std::exception_ptr error, T value) {
                   WakerPtr waiter;
                   {
                     std::lock_guard lock(race->mutex);
                     race->done = true;
                     race->error = error;
                     if (!error) race->value.emplace(std::move(value));
                     waiter = race->waiter;
                   }
                   if (waiter) waiter->wake();
                 }));

  platform::TimerId timer = 0;
  // If the caller itself is cancelled while waiting, the child is cancelled with it.
  struct CancelChild {
    detail::Race<T>& race;
    bool armed = true;
    ~CancelChild() {
      if (armed) race.child_cancel.emit(asio::cancellation_type::terminal);
    }
  } cancel_child{*race};

  co_await park([&](WakerPtr waker) {
    std::lock_guard lock(race->mutex);
    if (race->done) {
      waker->wake();
      return;
    }
    race->waiter = waker;
    timer = runtime.schedule_wake(runtime.clock().now() + limit, waker);
    waker->on_cancel([&runtime, timer] { runtime.cancel_wake(timer); });
  });

  bool done;
  {
    std::lock_guard lock(race->mutex);
    race->waiter.reset();
    done = race->done;
  }
  if (!done) co_return std::nullopt;  // timed out: cancel_child cancels the operation
  cancel_child.armed = false;
  if (timer) runtime.cancel_wake(timer);
  if (race->error) std::rethrow_exception(race->error);
  co_return std::move(race->value);
}

// For operations without a result: true when it finished in time.
inline asio::awaitable<bool> with_timeout(Runtime& runtime, platform::Nanos limit, asio::awaitable<void> operation) {
  auto wrapped = [](asio::awaitable<void> op) -> asio::awaitable<std::monostate> {
    co_await std::move(op);
    co_return std::monostate{};
  };
  auto result = co_await with_timeout<std::monostate>(runtime, limit, wrapped(std::move(operation)));
  co_return result.has_value();
}

}  // namespace tovanta::async
