#pragma once
// Multi-producer channels between tasks, bounded or unbounded. Values sent before the channel closes are still
// received after it closed. The channel closes when the receiver closes it or is dropped, or when the last sender is
// dropped.

#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/async/park.h"

namespace tovanta::async {

enum class TrySend { sent, full, closed };

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::deque<T> items;
  std::size_t capacity;
  bool closed = false;
  std::size_t senders = 1;
  std::vector<WakerPtr> receivers;        // parked until an item arrives or the channel closes
  std::vector<WakerPtr> senders_waiting;  // parked until there is room or the channel closes

  explicit ChannelState(std::size_t cap) : capacity(cap) {}

  // Wakes every parked waiter of a list (they re-check the state themselves).
  static void wake_all(std::vector<WakerPtr>& list) {
    auto parked = std::move(list);
    list.clear();
    for (auto& waker : parked) waker->wake();
  }

  void close() {
    std::vector<WakerPtr> to_wake;
    {
      std::lock_guard lock(mutex);
      closed = true;
      to_wake = std::move(receivers);
      receivers.clear();
      for (auto& w : senders_waiting) to_wake.push_back(std::move(w));
      senders_waiting.clear();
    }
    for (auto& waker : to_wake) waker->wake();
  }
};

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Never waits: a value that finds the channel full or closed is dropped and the outcome reported.
  TrySend try_send(T value) {
    WakerPtr receiver;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed) return TrySend::closed;
      if (state_->items.size() >= state_->capacity) return TrySend::full;
      state_->items.push_back(std::move(value));
      receiver = take_receiver();
    }
    if (receiver) receiver->wake();
    return TrySend::sent;
  }

  // Waits for room. Returns false (dropping the value) when the channel is or becomes closed.
  asio::awaitable<bool> send(T value) {
    for (;;) {
      WakerPtr receiver;
      bool queued = false;
      {
        std::lock_guard lock(state_->mutex);
        if (state_->closed) co_return false;
        if (state_->items.size() < state_->capacity) {
          state_->items.push_back(std::move(value));
          receiver = take_receiver();
          queued = true;
        }
      }
      if (queued) {
        if (receiver) receiver->wake();
        co_return true;
      }
      co_await park([state = state_.get()](WakerPtr waker) {
        std::lock_guard lock(state->mutex);
        if (state->closed || state->items.size() < state->capacity) {
          waker->wake();
        } else {
          state->senders_waiting.push_back(std::move(waker));
        }
      });
    }
  }

  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
  }

 private:
  // The first receiver still parked; called under the lock. A send also wakes the receiver when it was the one
  // that filled an empty queue.
  WakerPtr take_receiver() {
    while (!state_->receivers.empty()) {
      WakerPtr waker = std::move(state_->receivers.front());
      state_->receivers.erase(state_->receivers.begin());
      if (!waker->done()) return waker;
    }
    return nullptr;
  }

  void release() {
    if (!state_) return;
    bool last;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->close();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The next value; nullopt once the channel is closed and drained.
  asio::awaitable<std::optional<T>> receive() {
    for (;;) {
      if (auto value = try_receive()) co_return value;
      {
        std::lock_guard lock(state_->mutex);
        if (state_->closed && state_->items.empty()) co_return std::nullopt;
      }
      co_await park([state = state_.get()](WakerPtr waker) {
        std::lock_guard lock(state->mutex);
        if (state->closed || !state->items.empty()) {
          waker->wake();
        } else {
          std::erase_if(state->receivers, [](const WakerPtr& w) { return w->done(); });
          state->receivers.push_back(std::move(waker));
        }
      });
    }
  }

  std::optional<T> try_receive() {
    std::optional<T> value;
    std::vector<WakerPtr> senders;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->items.empty()) return std::nullopt;
      value.emplace(std::move(state_->items.front()));
      state_->items.pop_front();
      senders = std::move(state_->senders_waiting);
      state_->senders_waiting.clear();
    }
    for (auto& waker : senders) waker->wake();
    return value;
  }

  // Senders see the channel closed from now on; values already queued can still be received.
  void close() {
    if (state_) state_->close();
  }

  std::size_t queued() const {
    std::lock_guard lock(state_->mutex);
    return state_->items.size();
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> make_unbounded_channel() {
  return make_channel<T>(std::numeric_limits<std::size_t>::max());
}

}  // namespace tovanta::async
