#pragma once
// The "wgc-capture" thread of a capture pipeline: it opens the capture of its source, the H.264 encoder and the
// converter, reports to the starting command that it is ready, then captures, paces, converts and encodes until it
// is stopped, its source window disappears or its wake channel breaks, queueing every encoded frame for the
// forwarder without ever waiting on the queue.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/result.h"
#include "core/thread.h"
#include "platform/clock.h"
#include "platform/screen_capture.h"
#include "screenshare/pipeline/capture_source.h"
#include "screenshare/pipeline/pipeline_links.h"
#include "screenshare/wgc_encoder.h"
#include "screenshare/wgc_resize.h"

namespace tovanta::screenshare::pipeline {

// The machine a pipeline runs on. Shared by every pipeline; each must outlive the pipelines started with it.
struct PipelineServices {
  std::shared_ptr<platform::ScreenCapture> capture;
  std::shared_ptr<platform::ScreenLayout> layout;
  std::shared_ptr<platform::Clock> clock;
  // The encoders to open, hardware first; platform_encoder_candidates() when empty.
  std::function<EncoderCandidates()> encoders;
};

// What the command asked for.
struct PipelineRequest {
  CaptureSource source = PrimaryMonitor{};
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  std::uint32_t fps = 30;
  std::uint32_t bitrate = 4'000'000;
};

// The pipeline's ends of what it shares: the queue's sending end (moved into the thread) and two of the atomics.
struct PipelineLinks {
  FrameSender frames;
  SharedFlag keyframe_request;
  SharedBitrate target_bitrate_bps;
};

// Owner of one "wgc-capture" thread: dropping it stops and joins the thread, so it never outlives its thread.
class WgcPipelineHandle {
 public:
  WgcPipelineHandle() = default;
  WgcPipelineHandle(SharedFlag stop, NamedThread thread) : stop_(std::move(stop)), thread_(std::move(thread)) {}
  WgcPipelineHandle(WgcPipelineHandle&&) noexcept = default;
  WgcPipelineHandle& operator=(WgcPipelineHandle&& other) noexcept;
  ~WgcPipelineHandle();

  // Sets the thread's own stop flag; the thread leaves its loop after the pass it is in.
  void request_stop();
  // Sets the stop flag and joins the thread if it was not joined yet. Blocking; idempotent.
  void stop();

 private:
  SharedFlag stop_;
  NamedThread thread_;
};

// Starts the thread and waits, without a time limit, for its start-up report. Failures: "spawn wgc-capture thread:
// {}", the thread's own start-up failure (after the thread has ended), "wgc capture thread exited before init".
Result<WgcPipelineHandle> start_wgc_capture_thread(PipelineServices services, PipelineRequest request,
                                                   PipelineLinks links);

// The same as dropping the handle, spelled out at the call sites that stop a pipeline on purpose.
void stop_wgc_pipeline(WgcPipelineHandle& handle);

// The encoder's size for a requested size, each side alone: 0 stays 0, else rounded down to a multiple of 8 and at
// least 8. `final` then raises a side below 3 to 2 (what the encoder opens with); the converter gets the other.
struct EncodedSize {
  FrameSize before_minimum;
  FrameSize final;
};
EncodedSize encoded_size_for(std::uint32_t width, std::uint32_t height);

}  // namespace tovanta::screenshare::pipeline
