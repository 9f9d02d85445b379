#pragma once
// The capture worker: one thread that owns at most one WGCCapture and handles requests one at a time, so the
// capture is only ever set up, started and torn down from that thread. While its capture runs, every frame is
// emitted as "wgc-frame-captured".

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "core/json.h"
#include "core/result.h"
#include "core/thread.h"
#include "platform/app_handle.h"
#include "screenshare/capture/wgc_capture.h"

namespace tovanta::screenshare::capture {

// Frames larger than this carry no pixels in their event, only their size.
inline constexpr std::size_t kMaxEmittedFrameBytes = 1'048'575;

// The "wgc-frame-captured" payload: width, height, timestamp, frame_number, data_base64, data_size.
OrderedJson wgc_frame_payload(const CapturedFrame& frame);

class CaptureWorker {
 public:
  explicit CaptureWorker(CaptureServices services) : services_(std::move(services)) {}
  // shut_down().
  ~CaptureWorker();
  CaptureWorker(const CaptureWorker&) = delete;
  CaptureWorker& operator=(const CaptureWorker&) = delete;

  // Each call starts the worker if needed, sends one request and waits for its reply. Callers wait for each other.
  // A request that throws answers "Recv error: the worker failed: <what>" and ends the worker; every later call
  // then fails at once with "Send error: sending on a closed channel".
  Status init(CaptureConfig config);
  Status start(platform::AppHandle& app);  // "Capture not initialized" without a capture
  Status stop();
  Result<bool> is_running();
  Status cleanup();
  // The end of the process: closes the request channel after the request in flight and joins the worker, which
  // releases its capture. Later requests fail with "Send error: sending on a closed channel". Idempotent.
  void shut_down();

 private:
  // Runs on the worker thread; false when the request threw, which ends the worker (its state is then unknown).
  using Job = std::function<bool()>;

  Status ensure_started();
  Status send(Job job);
  // Runs `work` on the worker thread and waits for what it returns.
  template <class T>
  Result<T> ask(std::function<T()> work);
  Status ask_status(std::function<Status()> work);
  void run();

  CaptureServices services_;
  std::mutex handle_mutex_;  // one request at a time, from send to reply

  std::mutex queue_mutex_;
  std::condition_variable queue_changed_;
  std::deque<Job> queue_;
  bool closed_ = false;
  NamedThread thread_;

  // Worker thread only.
  std::unique_ptr<WGCCapture> capture_;
  bool running_ = false;
};

}  // namespace tovanta::screenshare::capture
