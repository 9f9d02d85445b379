#pragma once
// The one thread that hands relayed ICE candidates to the data-channel library. Adding a candidate can block on the
// engine, so it runs off the command's thread; one worker with a bounded queue keeps a flood of candidates from
// becoming a flood of threads.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "core/thread.h"

namespace tovanta::screenshare::broadcast {

class RemoteIceWorker {
 public:
  static constexpr std::size_t kMaxQueued = 256;

  RemoteIceWorker() = default;
  RemoteIceWorker(const RemoteIceWorker&) = delete;
  RemoteIceWorker& operator=(const RemoteIceWorker&) = delete;
  // Drops what has not started and waits for the task that has.
  ~RemoteIceWorker();

  // Queues `task`; fails when kMaxQueued tasks wait already or the thread cannot be started, and `task` is dropped.
  Status post(std::function<void()> task);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  NamedThread thread_;
};

}  // namespace tovanta::screenshare::broadcast
