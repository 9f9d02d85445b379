#pragma once
// The two tasks of a running capture pipeline: the forwarder, which carries the pipeline's encoded frames into the
// broadcast session of the same id (only the newest when they pile up, a held first keyframe excepted), and the
// watcher of a captured window. Both tell the pages with "wgc-pipeline-ended" that a pipeline ended unless it was
// stopped on purpose. They run on the runtime's workers; the stops abort them.

#include <functional>
#include <memory>
#include <string>

#include "core/async/runtime.h"
#include "core/result.h"
#include "platform/app_handle.h"
#include "platform/screen_capture.h"
#include "screenshare/broadcast/session_actor.h"
#include "screenshare/pipeline/capture_source.h"
#include "screenshare/pipeline/pipeline_links.h"

namespace tovanta::screenshare::pipeline {

inline constexpr std::string_view kPipelineEndedEvent = "wgc-pipeline-ended";

// Hands one frame to the broadcast; answers whether the encoder should make a keyframe next, or a failure text.
using PushFrame = std::function<async::Task<Result<bool>>(EncodedFrame frame)>;

// Pushes into `session` through the broadcast's frame path; the forwarder's copy keeps the session referenced.
PushFrame push_to_broadcast(std::shared_ptr<broadcast::BroadcastSessionHandle> session);

// Runs until the frame queue is closed and drained. `app` outlives the task.
async::Task<> forward_pipeline_frames(platform::AppHandle& app, std::string session_id, FrameReceiver frames,
                                      SharedFlag keyframe_request, PushFrame push, SharedFlag stop_requested);

// Checks every 100 ms of `runtime`'s clock whether a Window source still exists. `app`, `layout` and `runtime`
// outlive the task.
async::Task<> watch_pipeline_source_window(platform::AppHandle& app, async::Runtime& runtime,
                                           std::shared_ptr<platform::ScreenLayout> layout, std::string session_id,
                                           CaptureSource source, SharedFlag stop_requested);

}  // namespace tovanta::screenshare::pipeline
