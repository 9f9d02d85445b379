/*
 * Runs screen capture requests on one worker thread and hands their results back to the calling
 * threads. Each request wraps its work in a lambda; ask turns that into a queued job with a
 * promise, and the caller blocks on the future while it holds handle_mutex_. The run loop executes
 * the jobs, and capture_ and running_ are used only there, so they need no lock. queue_mutex_
 * guards the queue and closed_, and once closed_ is set no new thread is started.
 */
#include "screenshare/capture/capture_worker.h"

#include <future>

#include "core/base64.h"
#include "core/log.h"

namespace tovanta::screenshare::capture {
namespace {

constexpr std::string_view kCaptureWorkerTarget = "Tovanta::commands::screenshare::wgc_commands";

// Waits for a reply that the worker fulfils; a job dropped unanswered is a closed reply channel.
template <class T>
Result<T> receive(std::future<Result<T>>& reply) {
  try {
    return reply.get();
  } catch (const std::future_error& error) {
    return fail(std::string("Recv error: ") + error.what());
  }
}

}  // namespace

OrderedJson wgc_frame_payload(const CapturedFrame& frame) {
  OrderedJson payload;
  payload["width"] = frame.width;
  payload["height"] = frame.height;
  payload["timestamp"] = frame.timestamp;
  payload["frame_number"] = frame.frame_number;
  // The limit is inclusive: 1,048,575 bytes are still encoded, 1,048,576 give an empty string.
  // data_size keeps the real size, so a receiver can tell a dropped picture from an empty frame.
  payload["data_base64"] =
      frame.data.size() > kMaxEmittedFrameBytes
          ? std::string()
          : base64_encode(std::string_view(reinterpret_cast<const char*>(frame.data.data()), frame.data.size()));
  payload["data_size"] = static_cast<std::uint64_t>(frame.data.size());
  return payload;
}

CaptureWorker::~CaptureWorker() { shut_down(); }

void CaptureWorker::shut_down() {
  // Must not be reached from inside a job: the requester holds this mutex until that job replies,
  // so both would wait forever.
  std::lock_guard handle(handle_mutex_);  // after the request in flight
  {
    // Set under the queue's mutex, so the worker cannot miss the change between testing its wait
    // condition and going to sleep.
    std::lock_guard lock(queue_mutex_);
    closed_ = true;
  }
  queue_changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

Status CaptureWorker::ensure_started() {
  // A thread that has left run() stays joinable until shut_down joins it, so a worker ended by a
  // throwing job is not replaced.
  if (thread_.joinable()) return {};
  {
    std::lock_guard lock(queue_mutex_);
    if (closed_) return fail("Send error: sending on a closed channel");
  }
  auto thread = spawn_thread("wgc-worker", kDefaultStackSize, [this] { run(); });
  if (!thread) return fail("Send error: " + thread.error());
  thread_ = std::move(*thread);
  return {};
}

Status CaptureWorker::send(Job job) {
  if (auto started = ensure_started(); !started) return started;
  {
    std::lock_guard lock(queue_mutex_);
    if (closed_) return fail("Send error: sending on a closed channel");
    queue_.push_back(std::move(job));
  }
  queue_changed_.notify_one();
  return {};
}

void CaptureWorker::run() {
  log::info(kCaptureWorkerTarget, "[WGC Worker] Started");
  while (true) {
    Job job;
    {
      std::unique_lock lock(queue_mutex_);
      queue_changed_.wait(lock, [&] { return !queue_.empty() || closed_; });
      // Closing alone does not end the loop; jobs already queued are run first.
      if (queue_.empty()) break;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    if (!job()) break;  // the job threw: its reply carries the error, and the worker ends
  }
  // From here on the channel is closed: later requests fail at once instead of waiting for a thread that is gone.
  // Nothing else is queued, since each caller holds handle_mutex_ until its reply.
  {
    std::lock_guard lock(queue_mutex_);
    closed_ = true;
  }
  log::info(kCaptureWorkerTarget, "[WGC Worker] Stopped");
  // Released here so that the capture is destroyed on the thread that created it.
  capture_.reset();
}

template <class T>
Result<T> CaptureWorker::ask(std::function<T()> work) {
  std::lock_guard handle(handle_mutex_);
  // Shared because std::function needs a copyable callable and a promise can only be moved.
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto reply = promise->get_future();
  auto job = [promise, work = std::move(work)]() -> bool {
    try {
      promise->set_value(work());
      return true;
    } catch (const std::exception& error) {
      log::error(kCaptureWorkerTarget, "[WGC Worker] Request failed: {}", error.what());
      promise->set_value(fail(std::string("Recv error: the worker failed: ") + error.what()));
    } catch (...) {
      log::error(kCaptureWorkerTarget, "[WGC Worker] Request failed");
      promise->set_value(fail(std::string("Recv error: the worker failed")));
    }
    return false;
  };
  if (auto sent = send(std::move(job)); !sent) return fail(std::move(sent.error()));
  return receive<T>(reply);
}

Status CaptureWorker::ask_status(std::function<Status()> work) {
  // Two layers of failure come back: the outer one means the request got no proper answer, the
  // inner one is the status the work itself returned. Both are flattened into one Status.
  auto answered = ask<Status>(std::move(work));
  if (!answered) return fail(std::move(answered.error()));
  return *answered;
}

Status CaptureWorker::init(CaptureConfig config) {
  return ask_status([this, config]() -> Status {
    log::info(kCaptureWorkerTarget, "[WGC Worker] Init");
    auto capture = std::make_unique<WGCCapture>(services_);
    auto initialized = capture->initialize(config);
    // Replaced only after the new capture has initialized; on failure the earlier one stays in
    // use.
    if (initialized) capture_ = std::move(capture);  // the previous capture, if any, stops here
    return initialized;
  });
}

Status CaptureWorker::start(platform::AppHandle& app) {
  return ask_status([this, app = &app]() -> Status {
    log::info(kCaptureWorkerTarget, "[WGC Worker] Start");
    if (!capture_) return fail("Capture not initialized");
    auto started = capture_->start_capture(
        [app](CapturedFrame frame) { app->emit("wgc-frame-captured", wgc_frame_payload(frame)); });
    if (started) running_ = true;
    return started;
  });
}

Status CaptureWorker::stop() {
  return ask_status([this]() -> Status {
    log::info(kCaptureWorkerTarget, "[WGC Worker] Stop");
    // Stopping without a capture succeeds. The capture object is kept, unlike in cleanup.
    if (capture_) capture_->stop_capture();
    running_ = false;
    return {};
  });
}

Result<bool> CaptureWorker::is_running() {
  return ask<bool>([this] { return running_; });
}

Status CaptureWorker::cleanup() {
  return ask_status([this]() -> Status {
    log::info(kCaptureWorkerTarget, "[WGC Worker] Cleanup");
    if (capture_) capture_->stop_capture();
    capture_.reset();
    running_ = false;
    return {};
  });
}

}  // namespace tovanta::screenshare::capture
