/*
 * Runs posted tasks one after another on a single thread, which the first post starts. Posters,
 * worker and destructor share the queue and the stop flag under one mutex.
 */
#include "screenshare/broadcast/libdatachannel_runtime/remote_ice_worker.h"

#include <fmt/format.h>

namespace tovanta::screenshare::broadcast {

RemoteIceWorker::~RemoteIceWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

Status RemoteIceWorker::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (stopping_) return fail("the remote candidate worker has stopped");
  if (queue_.size() >= kMaxQueued) {
    return fail(fmt::format("{} remote candidates are waiting already", kMaxQueued));
  }
  if (!thread_.joinable()) {
    auto started = spawn_thread("hv-dc-remote-ice-add", kDefaultStackSize, [this] { run(); });
    if (!started) return fail(std::move(started.error()));
    thread_ = std::move(*started);
  }
  queue_.push_back(std::move(task));
  wake_.notify_one();
  return {};
}

void RemoteIceWorker::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // Checked before the queue, so once the flag is set no further task is taken.
    if (stopping_) return;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    // The lock is released while the task runs, so a task that blocks does not block post too.
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace tovanta::screenshare::broadcast
