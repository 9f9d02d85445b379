#pragma once
// A single reply from one task to another. A sender dropped without sending is seen by the receiver as nullopt.

#include <optional>
#include <utility>

#include "core/async/channel.h"

namespace tovanta::async {

template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(Sender<T> sender) : sender_(std::move(sender)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&&) noexcept = default;

  // False when the receiver is gone or a value was already sent.
  bool send(T value) && {
    const bool sent = sender_.try_send(std::move(value)) == TrySend::sent;
    sender_ = Sender<T>();  // dropping the only sender closes the channel
    return sent;
  }

 private:
  Sender<T> sender_;
};

template <class T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(Receiver<T> receiver) : receiver_(std::move(receiver)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&&) noexcept = default;

  // The value, or nullopt when the sender was dropped without sending.
  asio::awaitable<std::optional<T>> receive() { return receiver_.receive(); }
  std::optional<T> try_receive() { return receiver_.try_receive(); }

 private:
  Receiver<T> receiver_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
  auto [tx, rx] = make_channel<T>(1);
  return {OneShotSender<T>(std::move(tx)), OneShotReceiver<T>(std::move(rx))};
}

}  // namespace tovanta::async
