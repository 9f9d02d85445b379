#include "commands/capture_pipeline.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "core/log.h"
#include "screenshare/broadcast/session_registry.h"
#include "screenshare/pipeline/frame_forwarder.h"
#include "screenshare/screenshare_state.h"
#include "screenshare/wgc_encoder.h"

namespace tovanta::commands {
namespace {

namespace pipeline = screenshare::pipeline;
using screenshare::ScreenShareState;

constexpr std::string_view kCapturePipelineTarget = "Tovanta::commands::screenshare::wgc_commands";
constexpr std::string_view kCleanupTarget = "Tovanta::commands::screenshare";
constexpr std::uint32_t kMinBitrate = 150'000;
constexpr std::uint32_t kMaxBitrate = 20'000'000;

std::string exception_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown panic";
  }
}

// Stops and joins one taken pipeline on the blocking pool; a failure of that job is ignored.
async::Task<> stop_taken_pipeline(async::Runtime& runtime, std::unique_ptr<pipeline::WgcPipelineSession> session) {
  session->silence_and_abort_tasks();
  auto stop_and_join = [session = std::shared_ptr<pipeline::WgcPipelineSession>(std::move(session))] {
    pipeline::stop_wgc_pipeline(session->handle);
  };
  try {
    co_await async::await_blocking(runtime, std::move(stop_and_join));
  } catch (...) {
  }
}

async::Task<Status> start(ipc::CommandContext& context, WgcPipelineStartOptions options, ScreenShareState& state,
                          const CapturePipelineServices& services) {
  auto& registry = *services.pipelines;
  {
    auto guard = co_await registry.lock.lock();
    if (registry.sessions.contains(options.session_id))
      co_return fail(fmt::format("WGC pipeline {} already running", options.session_id));
  }
  auto source = choose_capture_source(options);
  if (!source) co_return fail(std::move(source.error()));

  auto keyframe_request = pipeline::make_flag(true);
  auto [frames_out, frames_in] = pipeline::make_frame_queue();
  std::shared_ptr<screenshare::broadcast::BroadcastSessionHandle> broadcast_session;
  {
    auto guard = co_await state.broadcast_sessions_lock.lock();
    auto found = screenshare::broadcast::screenshare_broadcast_get_or_create_session(
        state.broadcast_sessions, state.broadcast_services, &context.runtime, options.session_id);
    if (!found) co_return fail(std::move(found.error()));
    broadcast_session = std::move(*found);
  }
  log::warn(kCapturePipelineTarget,
            "[WGC] pipeline start requested session={} source={} target={}x{} fps={} bitrate={}", options.session_id,
            pipeline::capture_source_text(*source), options.width, options.height, options.fps, options.bitrate);
  auto target_bitrate_bps = pipeline::make_bitrate(0);

  auto start_thread =
      [machine = services.machine,
       request = pipeline::PipelineRequest{*source, options.width, options.height, options.fps, options.bitrate},
       links = std::make_shared<pipeline::PipelineLinks>(
           pipeline::PipelineLinks{std::move(frames_out), keyframe_request, target_bitrate_bps})] {
        return pipeline::start_wgc_capture_thread(machine, request, std::move(*links));
      };
  Result<pipeline::WgcPipelineHandle> handle;
  try {
    handle = co_await async::await_blocking(context.runtime, std::move(start_thread));
  } catch (...) {
    co_return fail(fmt::format("spawn_blocking join: {}", exception_text(std::current_exception())));
  }
  if (!handle) co_return fail(std::move(handle.error()));

  auto stop_requested = pipeline::make_flag(false);
  std::optional<async::TaskHandle> watcher;
  if (std::holds_alternative<pipeline::Window>(*source)) {
    watcher = context.runtime.spawn_abortable(
        pipeline::watch_pipeline_source_window(context.app, context.runtime, services.machine.layout,
                                               options.session_id, *source, stop_requested),
        "wgc-pipeline-window-watch");
  }
  auto forwarder = context.runtime.spawn_abortable(
      pipeline::forward_pipeline_frames(context.app, options.session_id, std::move(frames_in), keyframe_request,
                                        pipeline::push_to_broadcast(std::move(broadcast_session)), stop_requested),
      "wgc-pipeline-forwarder");

  auto session = std::make_unique<pipeline::WgcPipelineSession>(
      pipeline::WgcPipelineSession{std::move(*handle), std::move(forwarder), std::move(keyframe_request),
                                   std::move(target_bitrate_bps), std::move(stop_requested), std::move(watcher)});
  std::shared_ptr<pipeline::WgcPipelineSession> replaced;
  {
    auto guard = co_await registry.lock.lock();
    auto& slot = registry.sessions[options.session_id];
    // A concurrent start of the same id got here first. Its tasks run out on their own but must not report the end
    // of the session that now runs this pipeline.
    if (slot) {
      slot->stop_requested->store(true);
      replaced = std::move(slot);
    }
    slot = std::move(session);
    log::warn(kCapturePipelineTarget, "[WGC] pipeline started session={} target={}x{} requested_fps={} bitrate={}",
              options.session_id, options.width, options.height, options.fps, options.bitrate);
  }
  if (replaced) {
    // The replaced pipeline's thread is stopped and joined off the runtime's workers and outside the registry lock.
    try {
      auto stop_replaced = [replaced] { pipeline::stop_wgc_pipeline(replaced->handle); };
      co_await async::await_blocking(context.runtime, std::move(stop_replaced));
    } catch (...) {
    }
  }
  co_return Status{};
}

async::Task<Status> stop(ipc::CommandContext& context, std::string session_id,
                         pipeline::WgcPipelineRegistry& registry) {
  std::unique_ptr<pipeline::WgcPipelineSession> session;
  {
    auto guard = co_await registry.lock.lock();
    auto found = registry.sessions.find(session_id);
    if (found == registry.sessions.end()) co_return Status{};
    session = std::move(found->second);
    registry.sessions.erase(found);
  }
  auto stopping = stop_taken_pipeline(context.runtime, std::move(session));
  co_await std::move(stopping);
  log::info(kCapturePipelineTarget, "[WGC] pipeline stopped for session: {}", session_id);
  {
    auto guard = co_await registry.lock.lock();
    if (registry.sessions.empty()) screenshare::clear_encoder_identity();
  }
  co_return Status{};
}

async::Task<Result<bool>> is_running(std::string session_id, pipeline::WgcPipelineRegistry& registry) {
  auto guard = co_await registry.lock.lock();
  co_return registry.sessions.contains(session_id);
}

async::Task<Result<bool>> request_keyframe(std::string session_id, pipeline::WgcPipelineRegistry& registry) {
  auto guard = co_await registry.lock.lock();
  auto found = registry.sessions.find(session_id);
  if (found == registry.sessions.end()) co_return false;
  found->second->keyframe_request->store(true);
  co_return true;
}

async::Task<Result<bool>> set_bitrate(std::string session_id, std::uint32_t bitrate_bps,
                                      pipeline::WgcPipelineRegistry& registry) {
  auto guard = co_await registry.lock.lock();
  auto found = registry.sessions.find(session_id);
  if (found == registry.sessions.end()) co_return false;
  found->second->target_bitrate_bps->store(clamp_pipeline_bitrate(bitrate_bps));
  co_return true;
}

}  // namespace

Result<pipeline::CaptureSource> choose_capture_source(const WgcPipelineStartOptions& options) {
  if (options.source_kind == "window") {
    if (!options.hwnd) return fail("window source requires hwnd");
    return pipeline::CaptureSource{pipeline::Window{*options.hwnd}};
  }
  if (options.monitor_x && options.monitor_y)
    return pipeline::CaptureSource{pipeline::MonitorAt{*options.monitor_x, *options.monitor_y}};
  return pipeline::CaptureSource{pipeline::PrimaryMonitor{}};
}

std::uint32_t clamp_pipeline_bitrate(std::uint32_t bits_per_second) {
  return std::clamp(bits_per_second, kMinBitrate, kMaxBitrate);
}

async::Task<> stop_all_wgc_pipelines(pipeline::WgcPipelineRegistry& pipelines, async::Runtime& runtime) {
  log::info(kCleanupTarget, "[ScreenShare] Cleaning up all sessions");
  pipeline::WgcPipelineMap taken;
  {
    auto guard = co_await pipelines.lock.lock();
    taken = std::exchange(pipelines.sessions, {});
  }
  for (auto& [session_id, session] : taken) {
    log::info(kCleanupTarget, "[ScreenShare] Stopping WGC pipeline session: {}", session_id);
    auto stopping = stop_taken_pipeline(runtime, std::move(session));
    co_await std::move(stopping);
  }
  screenshare::clear_encoder_identity();
  log::info(kCleanupTarget, "[ScreenShare] Cleanup complete");
}

void shut_down_wgc_pipelines(pipeline::WgcPipelineRegistry& pipelines) {
  auto guard = pipelines.lock.try_lock();
  auto taken = std::exchange(pipelines.sessions, {});
  for (auto& [session_id, session] : taken) {
    session->silence_and_abort_tasks();
    pipeline::stop_wgc_pipeline(session->handle);
  }
  screenshare::clear_encoder_identity();
}

void register_capture_pipeline_commands(ipc::CommandRegistry& commands, CapturePipelineServices services) {
  auto shared = std::make_shared<const CapturePipelineServices>(std::move(services));
  commands.add_async("wgc_pipeline_start",
                     ipc::params(ipc::arg<WgcPipelineStartOptions>("options"), ipc::state<ScreenShareState>()),
                     [shared](ipc::CommandContext& context, WgcPipelineStartOptions options,
                              std::reference_wrapper<ScreenShareState> state) {
                       return start(context, std::move(options), state, *shared);
                     });
  commands.add_async("wgc_pipeline_stop", ipc::params(ipc::arg<std::string>("sessionId")),
                     [shared](ipc::CommandContext& context, std::string session_id) {
                       return stop(context, std::move(session_id), *shared->pipelines);
                     });
  commands.add_async(
      "wgc_pipeline_is_running", ipc::params(ipc::arg<std::string>("sessionId")),
      [shared](std::string session_id) { return is_running(std::move(session_id), *shared->pipelines); });
  commands.add_async(
      "wgc_pipeline_request_keyframe", ipc::params(ipc::arg<std::string>("sessionId")),
      [shared](std::string session_id) { return request_keyframe(std::move(session_id), *shared->pipelines); });
  commands.add_async("wgc_pipeline_set_bitrate",
                     ipc::params(ipc::arg<std::string>("sessionId"), ipc::arg<std::uint32_t>("bitrateBps")),
                     [shared](std::string session_id, std::uint32_t bitrate_bps) {
                       return set_bitrate(std::move(session_id), bitrate_bps, *shared->pipelines);
                     });
  commands.add_async("screenshare_cleanup_all", [shared](ipc::CommandContext& context) -> async::Task<Status> {
    auto stopping = stop_all_wgc_pipelines(*shared->pipelines, context.runtime);
    co_await std::move(stopping);
    co_return Status{};
  });
  commands.add_async("screenshare_encoder_identity", []() -> async::Task<Result<OrderedJson>> {
    auto identity = screenshare::current_encoder_identity();
    co_return identity ? screenshare::encoder_identity_json(*identity) : OrderedJson(nullptr);
  });
}

}  // namespace tovanta::commands
