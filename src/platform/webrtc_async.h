#pragma once
// Awaiting engine operations from tasks: the completion only hands the result over, so an engine thread never
// waits for the task, and the task never blocks a runtime thread.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/async/oneshot.h"
#include "core/async/runtime.h"
#include "platform/webrtc.h"

namespace tovanta::platform::webrtc {

// Starts `operation` with a completion and waits for it. A completion that is dropped uncalled gives `dropped_text`.
template <class T, class Operation>
async::Task<Result<T>> await_completion(Operation operation,
                                        std::string dropped_text = "engine dropped the operation") {
  auto [tx, rx] = async::make_oneshot<Result<T>>();
  auto sender = std::make_shared<std::optional<async::OneShotSender<Result<T>>>>(std::move(tx));
  auto mutex = std::make_shared<std::mutex>();
  operation([sender, mutex](Result<T> result) {
    std::lock_guard lock(*mutex);
    if (*sender) std::move(**sender).send(std::move(result));
    sender->reset();
  });
  auto value = co_await rx.receive();
  if (!value) co_return fail(std::move(dropped_text));
  co_return std::move(*value);
}

// A gathering-complete notice obtained before the local description is set, awaited later.
class GatheringCompleteNotice {
 public:
  explicit GatheringCompleteNotice(PeerConnection& connection) {
    auto [tx, rx] = async::make_oneshot<bool>();
    receiver_ = std::make_unique<async::OneShotReceiver<bool>>(std::move(rx));
    auto sender = std::make_shared<std::optional<async::OneShotSender<bool>>>(std::move(tx));
    auto mutex = std::make_shared<std::mutex>();
    connection.when_gathering_complete([sender, mutex] {
      std::lock_guard lock(*mutex);
      if (*sender) std::move(**sender).send(true);
      sender->reset();
    });
  }
  // Yields when gathering completed (or the connection dropped the notice).
  async::Task<void> wait() { co_await receiver_->receive(); }

 private:
  std::unique_ptr<async::OneShotReceiver<bool>> receiver_;
};

}  // namespace tovanta::platform::webrtc
