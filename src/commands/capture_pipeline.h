#pragma once
// The IPC commands of capture pipelines: start one for a broadcast session, steer its bitrate and keyframes, stop
// one or all, and tell which H.264 encoder the pipelines use.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/async/runtime.h"
#include "core/result.h"
#include "ipc/command_registry.h"
#include "screenshare/pipeline/capture_source.h"
#include "screenshare/pipeline/pipeline_registry.h"
#include "screenshare/pipeline/wgc_pipeline.h"

namespace tovanta::commands {

struct CapturePipelineServices {
  std::shared_ptr<screenshare::pipeline::WgcPipelineRegistry> pipelines;
  screenshare::pipeline::PipelineServices machine;
};

// The argument "options" of "wgc_pipeline_start"; absent keys take the defaults below.
struct WgcPipelineStartOptions {
  std::string session_id;
  std::string source_kind;
  std::optional<std::int32_t> monitor_x;
  std::optional<std::int32_t> monitor_y;
  std::optional<std::int64_t> hwnd;
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  std::uint32_t fps = 30;
  std::uint32_t bitrate = 4'000'000;
};

// "window" (exactly) with "hwnd", else the monitor at both coordinates when both are given, else the primary
// monitor. Fails with "window source requires hwnd".
Result<screenshare::pipeline::CaptureSource> choose_capture_source(const WgcPipelineStartOptions& options);

// The bitrate a command may set: at least 150,000 and at most 20,000,000 bits per second.
std::uint32_t clamp_pipeline_bitrate(std::uint32_t bits_per_second);

// Registers wgc_pipeline_start, wgc_pipeline_stop, wgc_pipeline_is_running, wgc_pipeline_request_keyframe,
// wgc_pipeline_set_bitrate, screenshare_cleanup_all and screenshare_encoder_identity (all async; the start needs
// the managed ScreenShareState for its broadcast session).
void register_capture_pipeline_commands(ipc::CommandRegistry& commands, CapturePipelineServices services);

// Stops every pipeline and clears the encoder record; never fails.
async::Task<> stop_all_wgc_pipelines(screenshare::pipeline::WgcPipelineRegistry& pipelines, async::Runtime& runtime);

// For the end of the process, before the runtime stops: every pipeline stopped and joined on the calling thread,
// without "wgc-pipeline-ended".
void shut_down_wgc_pipelines(screenshare::pipeline::WgcPipelineRegistry& pipelines);

}  // namespace tovanta::commands

namespace tovanta::json {

template <>
struct Reader<commands::WgcPipelineStartOptions> {
  static Result<commands::WgcPipelineStartOptions> read(const Json& value);
};

}  // namespace tovanta::json
