#pragma once
// The one suspension primitive under the runtime's timers, channels, mutex and notify: a coroutine parks with a
// Waker that someone wakes exactly once, or that cancellation completes with operation_aborted.

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tovanta::async {

class Waker {
 public:
  virtual ~Waker() = default;
  // Resumes the parked coroutine. False when it was already woken or its wait was cancelled.
  virtual bool wake() = 0;
  virtual bool done() const = 0;
  // `undo` runs once if the wait is cancelled later (to drop a timer, say). It must not be called under a lock that
  // `undo` takes.
  virtual void on_cancel(std::function<void()> undo) = 0;
};
using WakerPtr = std::shared_ptr<Waker>;

namespace detail {

template <class Handler>
class WakerImpl final : public Waker, public std::enable_shared_from_this<WakerImpl<Handler>> {
 public:
  explicit WakerImpl(Handler handler)
      : work_(asio::get_associated_executor(handler)),
        slot_(asio::get_associated_cancellation_slot(handler)),
        handler_(std::move(handler)) {}

  void connect_cancellation() {
    if (!slot_.is_connected()) return;
    std::weak_ptr<WakerImpl> weak = this->shared_from_this();
    slot_.assign([weak](asio::cancellation_type type) {
      if (type == asio::cancellation_type::none) return;
      if (auto self = weak.lock()) self->cancel();
    });
  }

  bool wake() override { return finish({}); }

  bool done() const override {
    std::lock_guard lock(mutex_);
    return finished_;
  }

  void on_cancel(std::function<void()> undo) override {
    std::lock_guard lock(mutex_);
    if (!finished_) undo_ = std::move(undo);
  }

 private:
  void cancel() {
    std::function<void()> undo;
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      undo = std::move(undo_);
    }
    if (finish(asio::error::operation_aborted) && undo) undo();
  }

  bool finish(asio::error_code ec) {
    std::optional<Handler> handler;
    {
      std::lock_guard lock(mutex_);
      if (finished_) return false;
      finished_ = true;
      handler.emplace(std::move(*handler_));
      handler_.reset();
      undo_ = nullptr;
    }
    auto executor = work_.get_executor();
    // The slot is cleared on the handler's own executor, where cancellation is also emitted.
    asio::post(executor, [handler = std::move(*handler), slot = slot_, ec]() mutable {
      if (slot.is_connected()) slot.clear();
      std::move(handler)(ec);
    });
    work_.reset();
    return true;
  }

  asio::executor_work_guard<asio::associated_executor_t<Handler>> work_;
  asio::cancellation_slot slot_;
  mutable std::mutex mutex_;
  bool finished_ = false;
  std::optional<Handler> handler_;
  std::function<void()> undo_;
};

}  // namespace detail

// Suspends the calling coroutine. `enlist(WakerPtr)` either wakes it at once or stores it to be woken later.
// Returns when woken; throws asio::system_error(operation_aborted) when the wait is cancelled.
template <class Enlist>
asio::awaitable<void> park(Enlist enlist) {
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(asio::error_code)>(
      [&enlist](auto handler) {
        using Impl = detail::WakerImpl<std::decay_t<decltype(handler)>>;
        auto waker = std::make_shared<Impl>(std::move(handler));
        waker->connect_cancellation();
        enlist(WakerPtr(waker));
      },
      asio::use_awaitable);
}

}  // namespace tovanta::async
