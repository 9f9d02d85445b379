/*
 * Moves encoded frames from a pipeline's queue into a broadcast session and reports a pipeline
 * that ended by itself. The forwarder drains the queue down to one frame, pushes it, and raises
 * keyframe_request when the session asks for one or a keyframe was skipped. The window watcher
 * polls the source and sets stop_requested before it reports, which keeps the forwarder quiet if
 * the queue closes afterwards.
 */
#include "screenshare/pipeline/frame_forwarder.h"

#include <chrono>
#include <optional>
#include <utility>

#include "core/log.h"
#include "screenshare/broadcast/frame_fanout.h"

namespace tovanta::screenshare::pipeline {
namespace {

constexpr std::string_view kFrameForwarderTarget = "Tovanta::commands::screenshare::wgc_commands";
constexpr auto kWindowCheckInterval = std::chrono::milliseconds(100);

void emit_pipeline_ended(platform::AppHandle& app, const std::string& session_id) {
  // Emitting to the pages cannot fail here; the handle queues the event for every window.
  app.emit(kPipelineEndedEvent, platform::EventPayload(Json(session_id)));
}

}  // namespace

PushFrame push_to_broadcast(std::shared_ptr<broadcast::BroadcastSessionHandle> session) {
  // The coroutine reads session through this closure, not through a copy of its own, so the
  // PushFrame must outlive each task it returns. The forwarder holds it as a parameter while it
  // awaits.
  return [session = std::move(session)](EncodedFrame frame) -> async::Task<Result<bool>> {
    // Named values only in the awaited call: GCC 12 may destroy a temporary of a co_await expression twice.
    broadcast::BroadcastFrame pushed{std::move(frame.data), frame.is_keyframe ? "key" : "delta",
                                     static_cast<std::uint64_t>(frame.timestamp_us < 0 ? 0 : frame.timestamp_us)};
    auto push = broadcast::push_broadcast_frame(*session, std::move(pushed));
    co_return co_await std::move(push);
  };
}

async::Task<> forward_pipeline_frames(platform::AppHandle& app, std::string session_id, FrameReceiver frames,
                                      SharedFlag keyframe_request, PushFrame push, SharedFlag stop_requested) {
  bool keyframe_delivered = false;
  for (;;) {
    auto received = co_await frames.receive();
    if (!received) break;
    EncodedFrame held = std::move(*received);
    bool keyframe_dropped_in_drain = false;
    // With a keyframe held and a delta behind it, the delta is discarded before the first
    // delivery, but replaces the keyframe afterwards.
    while (auto newer = frames.try_receive()) {
      if (held.is_keyframe) keyframe_dropped_in_drain = true;
      // Until the first keyframe has reached the session, a held keyframe is never superseded.
      if (!held.is_keyframe || keyframe_delivered) held = std::move(*newer);
    }
    // The delta now held may depend on the skipped keyframe, so a fresh one is requested. If a
    // later keyframe took its place, held is a keyframe itself and no request is needed.
    if (keyframe_dropped_in_drain && !held.is_keyframe) keyframe_request->store(true);

    const bool pushed_keyframe = held.is_keyframe;
    auto pushing = push(std::move(held));
    auto answer = co_await std::move(pushing);
    if (!answer) {
      log::warn(kFrameForwarderTarget, "[WGC] push_frame failed: {}", answer.error());
      // The frame is lost but keyframe_delivered stays as it was, so a failed first keyframe
      // leaves the next one protected.
      continue;
    }
    if (pushed_keyframe) keyframe_delivered = true;
    if (*answer) keyframe_request->store(true);
  }
  if (!stop_requested->load()) {
    log::warn(kFrameForwarderTarget, "[WGC] pipeline ended unexpectedly for session: {}", session_id);
    emit_pipeline_ended(app, session_id);
  }
}

async::Task<> watch_pipeline_source_window(platform::AppHandle& app, async::Runtime& runtime,
                                           std::shared_ptr<platform::ScreenLayout> layout, std::string session_id,
                                           CaptureSource source, SharedFlag stop_requested) {
  for (;;) {
    co_await runtime.sleep_for(kWindowCheckInterval);
    if (stop_requested->load()) co_return;
    const auto* window = std::get_if<Window>(&source);
    if (window && !layout->window_exists(window->hwnd)) {
      // Test and set in one step: a deliberate stop that came in since the load above wins, and no
      // event follows it.
      if (stop_requested->exchange(true)) co_return;
      log::warn(kFrameForwarderTarget, "[WGC] source window ended for session: {}", session_id);
      emit_pipeline_ended(app, session_id);
      co_return;
    }
  }
}

}  // namespace tovanta::screenshare::pipeline
